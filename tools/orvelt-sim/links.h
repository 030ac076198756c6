// Copyright 2026 The ORVELT Authors.
//
// The host links orvelt-sim can run a session over, by name: the simulator in process (where
// the build has it) and a platform daemon's host socket.
#ifndef ORVELT_TOOLS_ORVELT_SIM_LINKS_H_
#define ORVELT_TOOLS_ORVELT_SIM_LINKS_H_

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "orvelt_session/host_link.h"

namespace orvelt::tool {

struct LinkOptions {
  //! "sim", or "chre-socket" with an optional ":PATH" (default /dev/socket/chre).
  std::string name;
  std::string nanoapp;                      //!< sim: the nanoapp .so
  uint64_t seed = 1;                        //!< sim: of the simulated signals
  std::chrono::milliseconds timeout{1000};  //!< chre-socket: per answer
};

//! The link of this build when --link is not given: the simulator where there is one.
std::string defaultLinkName();
//! One line for --help: the link names this build knows.
std::string linkHelp();

//! Opens the link that options.name names; a device link's hub and nanoapps are written to info.
//! Null (and why in *error) when the name is unknown or the link cannot open.
std::unique_ptr<session::HostLink> openLink(const LinkOptions &options, std::ostream &info,
                                            std::string *error);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_LINKS_H_

// Copyright 2026 The ORVELT Authors.
//
// Host links by name, for the tool's --link and the bindings' link= alike: "sim", the nanoapp
// in the simulated runtime in process (where the build has the simulator), and
// "chre-socket[:PATH]", a platform daemon's host socket.
#ifndef ORVELT_SESSION_LINKS_H_
#define ORVELT_SESSION_LINKS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "orvelt_session/host_link.h"

namespace orvelt::session {

struct LinkOptions {
  std::string name;                         //!< as linkHelp() gives the names
  std::string nanoapp;                      //!< sim: the nanoapp .so
  uint64_t seed = 1;                        //!< sim: of the simulated signals
  std::chrono::milliseconds timeout{1000};  //!< chre-socket: per answer
};

//! The link of this build when none is named: the simulator where there is one.
std::string defaultLinkName();
//! One line for help texts: the link names this build knows.
std::string linkHelp();
//! Empty when name names a link of this build, else why not (with the names it knows).
std::string checkLinkName(const std::string &name);
//! Whether name is the simulated runtime's link, of which a process holds one at a time.
bool isSimulatorLink(const std::string &name);

//! Opens the link that options.name names; what a device link learns on connecting (its hub,
//! its nanoapps, a line each) goes to *description, empty for the simulator. Null (and why in
//! *error) when the name is unknown or the link cannot open.
std::unique_ptr<HostLink> openLink(const LinkOptions &options, std::string *description,
                                   std::string *error);

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_LINKS_H_

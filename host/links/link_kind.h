// Copyright 2026 The ORVELT Authors.
//
// One kind of host link as links.cc opens it by name. The simulator's kind is its own file
// (sim_link_kind.cc), which only a build with the simulator has; the device build links
// no_sim_link_kind.cc instead.
#ifndef ORVELT_SESSION_LINK_KIND_H_
#define ORVELT_SESSION_LINK_KIND_H_

#include <memory>
#include <string>

#include "orvelt_links/links.h"

namespace orvelt::session {

struct LinkKind {
  const char *name;
  //! Its part of linkHelp().
  const char *help;
  //! Whether "name:PATH" names it too.
  bool takesPath;
  //! Opens it; path is what follows "name:" (empty when nothing does).
  std::unique_ptr<HostLink> (*open)(const LinkOptions &options, const std::string &path,
                                    std::string *description, std::string *error);
};

//! The simulator's link, or null in a build without it.
const LinkKind *simulatorLinkKind();

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_LINK_KIND_H_

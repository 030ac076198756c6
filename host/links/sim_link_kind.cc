// Copyright 2026 The ORVELT Authors.
#include "link_kind.h"
#include "orvelt_links/sim_link.h"

namespace orvelt::session {
namespace {

// Ignores the path, which findKind leaves empty for this kind, and the description, which stays as
// openLink cleared it.
std::unique_ptr<HostLink> openSimLink(const LinkOptions &options, const std::string &,
                                      std::string *, std::string *error) {
  SimLinkOptions sim;
  sim.nanoapp = options.nanoapp;
  sim.seed = options.seed;
  return SimLink::open(sim, error);
}

// As takesPath is false, "sim:x" matches no kind and is reported as unknown.
constexpr LinkKind kSimLink{"sim", "sim (the simulated runtime, in process)", false, openSimLink};

}  // namespace

const LinkKind *simulatorLinkKind() { return &kSimLink; }

}  // namespace orvelt::session

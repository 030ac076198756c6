// Copyright 2026 The ORVELT Authors.
#include "links.h"

#include <ostream>

#include "orvelt_chre_socket/socket_link.h"
#ifdef ORVELT_HAVE_SIMULATOR
#include "orvelt_session/sim_link.h"
#endif

namespace orvelt::tool {
namespace {
// Turns a link name into an open HostLink, with the simulator's branches compiled in where
// ORVELT_HAVE_SIMULATOR is set. The default name, the help text and openLink test the same macro,
// so they agree on what a build offers. An unknown name gets the help text in its error.
constexpr const char kSocketLink[] = "chre-socket";
}

std::string defaultLinkName() {
#ifdef ORVELT_HAVE_SIMULATOR
  return "sim";
#else
  return kSocketLink;
#endif
}

std::string linkHelp() {
  return std::string("Host link: ") +
#ifdef ORVELT_HAVE_SIMULATOR
         "sim (the simulated runtime, in process), or " +
#endif
         "chre-socket[:PATH] (the platform daemon's socket, default " +
         chre_socket::kDefaultSocketPath + ")";
}

std::unique_ptr<session::HostLink> openLink(const LinkOptions &options, std::ostream &info,
                                            std::string *error) {
  const std::string &name = options.name;
  if (name == kSocketLink || name.rfind(std::string(kSocketLink) + ":", 0) == 0) {
    chre_socket::SocketLinkOptions socket;
    if (name.size() > sizeof(kSocketLink) - 1) {
      // sizeof counts the terminating null, which stands in for the colon here: 12, so
      // "chre-socket:/tmp/s" gives "/tmp/s".
      socket.path = name.substr(sizeof(kSocketLink));
    }
    socket.timeout = options.timeout;
    auto link = chre_socket::SocketLink::open(socket, error);
    if (link != nullptr) {
      // Flushed at once, so the description is out before the session's own output begins.
      info << link->describe() << std::flush;
    }
    // A null link goes back as it is, with the reason open left in *error.
    return link;
  }
#ifdef ORVELT_HAVE_SIMULATOR
  if (name == "sim") {
    session::SimLinkOptions sim;
    sim.nanoapp = options.nanoapp;
    sim.seed = options.seed;
    return session::SimLink::open(sim, error);
  }
#endif
  *error = "unknown link '" + name + "'; " + linkHelp();
  return nullptr;
}

}  // namespace orvelt::tool

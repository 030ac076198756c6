// Copyright 2026 The ORVELT Authors.
#include "orvelt_links/links.h"

#include <vector>

#include "link_kind.h"
#include "orvelt_links/socket_link.h"

namespace orvelt::session {
namespace {

// Turns the generic options into the socket link's own. *description is written only when the link
// opened; on failure the result is null and open() has put the reason in *error.
std::unique_ptr<HostLink> openSocketLink(const LinkOptions &options, const std::string &path,
                                         std::string *description, std::string *error) {
  chre_socket::SocketLinkOptions socket;
  if (!path.empty()) {
    socket.path = path;
  }
  socket.timeout = options.timeout;
  std::unique_ptr<chre_socket::SocketLink> link = chre_socket::SocketLink::open(socket, error);
  if (link != nullptr) {
    *description = link->describe();
  }
  return link;
}

// This build's links, the default first.
const std::vector<LinkKind> &linkKinds() {
  // Static, and built before the table below, because the table keeps only the pointer from
  // c_str(): the text must live as long as the kinds do.
  static const std::string socketHelp =
      std::string("chre-socket[:PATH] (the platform daemon's socket, default ") +
      chre_socket::kDefaultSocketPath + ")";
  static const std::vector<LinkKind> kinds = [] {
    std::vector<LinkKind> all;
    // Null in a build without the simulator; the socket then moves to the front and becomes the
    // default.
    if (const LinkKind *sim = simulatorLinkKind()) {
      all.push_back(*sim);
    }
    all.push_back({"chre-socket", socketHelp.c_str(), true, openSocketLink});
    return all;
  }();
  return kinds;
}

// The kind name names, with what follows its "name:" in *path; null when none.
const LinkKind *findKind(const std::string &name, std::string *path) {
  for (const LinkKind &kind : linkKinds()) {
    const std::string word = kind.name;
    if (name == word) {
      path->clear();
      return &kind;
    }
    // The colon is part of the match, so "chre-socket2" is no socket link. "chre-socket:/tmp/s"
    // leaves "/tmp/s" in *path; "chre-socket:" matches too, with an empty path.
    if (kind.takesPath && name.rfind(word + ":", 0) == 0) {
      *path = name.substr(word.size() + 1);
      return &kind;
    }
  }
  return nullptr;
}

}  // namespace

std::string defaultLinkName() { return linkKinds().front().name; }

std::string linkHelp() {
  std::string help = "Host link: ";
  const std::vector<LinkKind> &kinds = linkKinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    // Two kinds read "A, or B", three would read "A, B, or C", and a single one gets no separator.
    help += i == 0 ? "" : i + 1 == kinds.size() ? ", or " : ", ";
    help += kinds[i].help;
  }
  return help;
}

std::string checkLinkName(const std::string &name) {
  std::string path;
  const LinkKind *kind = findKind(name, &path);
  if (kind == nullptr) {
    return "unknown link '" + name + "'; " + linkHelp();
  }
  // An empty path alone does not tell "chre-socket", which takes the default path, from
  // "chre-socket:", which is refused; comparing the whole name does.
  if (kind->takesPath && path.empty() && name != kind->name) {
    return "link '" + name + "' names no path after the colon; " + linkHelp();
  }
  return "";
}

bool isSimulatorLink(const std::string &name) {
  const LinkKind *sim = simulatorLinkKind();
  return sim != nullptr && name == sim->name;
}

std::unique_ptr<HostLink> openLink(const LinkOptions &options, std::string *description,
                                   std::string *error) {
  description->clear();
  std::string path;
  const LinkKind *kind = findKind(options.name, &path);
  *error = checkLinkName(options.name);
  if (!error->empty()) {
    return nullptr;
  }
  // kind is not null here: checkLinkName repeats the lookup and reports an unknown name as an
  // error.
  return kind->open(options, path, description, error);
}

}  // namespace orvelt::session

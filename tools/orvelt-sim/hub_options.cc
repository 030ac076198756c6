// Copyright 2026 The ORVELT Authors.
#include "hub_options.h"

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>

#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::tool {

// Gives the daemon commands their shared options, their connection and their way of printing an
// app id. The option callbacks write through the HubOptions pointer, so it must outlive the parse.
// connectHub then reads the link from it, while the timeout is left for the caller to pass with
// each request.
void addHubOptions(CLI::App &cli, HubOptions *options) {
  cli.add_option("--link", options->link,
                 std::string("The platform daemon's socket: chre-socket[:PATH] (default ") +
                     chre_socket::kDefaultSocketPath + ")")
      ->capture_default_str();
  cli.add_option_function<double>(
         "--timeout",
         [options](double seconds) {
           // Waits are in whole milliseconds: below one it would not wait at all.
           if (!(seconds >= 0.001 && seconds <= 3600)) {
             // The range test is negated so that NaN, which fails both comparisons, is refused
             // too.
             throw CLI::ValidationError("--timeout", "seconds from 0.001 to 3600");
           }
           // 0.25 becomes 250 ms, and the lower bound 0.001 becomes 1 ms.
           options->timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
         },
         "Seconds each answer of the daemon may take (to the millisecond)")
      ->default_str("1");
}

std::unique_ptr<chre_socket::Client> connectHub(const HubOptions &options, std::string *error) {
  const std::string word = "chre-socket";
  std::optional<std::string> path;
  if (options.link == word) {
    path = chre_socket::kDefaultSocketPath;
  } else if (options.link.rfind(word + ":", 0) == 0 && options.link.size() > word.size() + 1) {
    // Skips the 11 characters of the word and the colon. A bare "chre-socket:" leaves path unset
    // and is refused below.
    path = options.link.substr(word.size() + 1);
  }
  if (!path) {
    *error = "--link " + options.link +
             ": loads, unloads and the nanoapp list go through the platform daemon's socket "
             "(chre-socket[:PATH]) only";
    return nullptr;
  }
  return chre_socket::Client::connect(*path, error);
}

std::string appName(uint64_t appId) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64, appId);
  return std::string(text) + (appId == protocol::kAppId ? " (ORVELT)" : "");
}

}  // namespace orvelt::tool

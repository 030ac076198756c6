// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim unload [APP-ID|orvelt]`: unloads a nanoapp through the platform daemon.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "command.h"
#include "hub_options.h"
#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::tool {
namespace {

// Settles the app id before it opens a connection, so a malformed id ends with a usage error and
// no hub is contacted. The connected client then makes one unload request, bounded by the timeout
// in the hub options, and each failure prints its reason to standard error.
int unloadMain(int argc, char **argv) {
  CLI::App cli{
      "Unloads a nanoapp through the platform daemon's socket: it ends, its sensor "
      "requests are released, and messages to it are dropped from then on.",
      "orvelt-sim unload"};
  cli.footer(
      "Exit codes:\n"
      "  0  unloaded\n"
      "  1  the hub refused (no such nanoapp is loaded, or unloads are not allowed), or its "
      "answer did not come in time\n"
      "  2  a usage error, or a socket that cannot be reached\n");
  std::string which = "orvelt";
  HubOptions hub;
  cli.add_option("app", which, "The app id (0x... or decimal), or orvelt")->capture_default_str();
  addHubOptions(cli, &hub);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  uint64_t appId = protocol::kAppId;
  if (which != "orvelt") {
    size_t used = 0;
    try {
      // Base 0 lets the prefix pick the radix: 0x10 gives 16, 10 gives ten and 010 gives 8.
      appId = std::stoull(which, &used, 0);
    } catch (const std::exception &) {
      // No digits or a value beyond 64 bits throws; zero sends both to the check below.
      used = 0;
    }
    // Parsing stops at the first bad character, so 12ab leaves used at 2 of 4. The sign needs its
    // own test because stoull accepts -1 and wraps it to the largest id.
    if (used == 0 || used != which.size() || which[0] == '-') {
      std::cerr << "orvelt-sim unload: '" << which
                << "' is not an app id (0x2054415256000040, or orvelt)\n";
      return kUsage;
    }
  }
  std::string error;
  auto client = connectHub(hub, &error);
  if (client == nullptr) {
    std::cerr << "orvelt-sim unload: " << error << "\n";
    return kUsage;
  }
  if (!client->unloadNanoapp(appId, hub.timeout, &error)) {
    std::cerr << "orvelt-sim unload: " << error << "\n";
    return kFailed;
  }
  std::cout << "unloaded nanoapp " << appName(appId) << "\n";
  return kPassed;
}

}  // namespace

// A namespace-scope const has internal linkage by default; extern lets other source files link to
// it.
extern const Command kUnloadCommand{
    "unload", nullptr, "unloads a nanoapp (ORVELT by default) through the platform daemon",
    unloadMain};

}  // namespace orvelt::tool

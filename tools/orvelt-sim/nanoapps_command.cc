// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim nanoapps`: the nanoapps the platform daemon says are loaded, a line each.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "command.h"
#include "hub_options.h"

namespace orvelt::tool {
namespace {

// Asks the daemon for its list of nanoapps and prints a line for each entry. Options are parsed
// first, then the connection is made, then the list is requested with the --timeout value. Errors
// go to standard error, so standard output holds nothing but the list.
int nanoappsMain(int argc, char **argv) {
  CLI::App cli{
      "Lists the nanoapps loaded on the hub, as the platform daemon's socket tells: "
      "app id, version, whether enabled and a system nanoapp.",
      "orvelt-sim nanoapps"};
  cli.footer(
      "Exit codes:\n"
      "  0  listed (no line when none is loaded)\n"
      "  1  the list did not come in time\n"
      "  2  a usage error, or a socket that cannot be reached\n");
  HubOptions hub;
  addHubOptions(cli, &hub);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  std::string error;
  auto client = connectHub(hub, &error);
  if (client == nullptr) {
    std::cerr << "orvelt-sim nanoapps: " << error << "\n";
    return kUsage;
  }
  chre_socket::NanoappList list;
  // From here the daemon has been reached, so a failure is kFailed and no longer kUsage.
  if (!client->nanoappList(hub.timeout, &list, &error)) {
    std::cerr << "orvelt-sim nanoapps: " << error << "\n";
    return kFailed;
  }
  // An empty list prints nothing and still passes, as the footer says.
  for (const chre_socket::NanoappEntry &e : list.nanoapps) {
    std::cout << "nanoapp " << appName(e.appId) << " version " << e.version
              << (e.enabled ? ", enabled" : ", disabled") << (e.isSystem ? ", system" : "") << "\n";
  }
  return kPassed;
}

}  // namespace

// extern gives the const row external linkage, so other source files can refer to it.
extern const Command kNanoappsCommand{
    "nanoapps", nullptr, "lists the nanoapps loaded on the hub, through the platform daemon",
    nanoappsMain};

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim load FILE`: loads a nanoapp through the platform daemon, in fragments, as the
// platform's own test client does; the app id, version and target API version come from the
// file's own descriptor.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "command.h"
#include "hub_options.h"
#include "orvelt_chre_socket/nanoapp_file.h"

namespace orvelt::tool {
namespace {

// Reads a nanoapp file, connects to the daemon and sends the file in fragments, then prints one
// line about what was loaded. Each step runs after the one before has succeeded, and a failure
// goes to standard error with the command's name. The exit status tells the stages apart: kUsage
// until there is a connection, kFailed once loading has begun.
int loadMain(int argc, char **argv) {
  CLI::App cli{
      "Loads a nanoapp through the platform daemon's socket, in place of the one running: the "
      "file's bytes in fragments, each sent once the one before was answered. The app id, "
      "version and target API version are read from the file's own descriptor; a file that is "
      "not a loadable nanoapp is refused before anything is sent.",
      "orvelt-sim load"};
  cli.footer(
      "Exit codes:\n"
      "  0  loaded\n"
      "  1  the hub refused a fragment (named), or an answer did not come in time\n"
      "  2  a usage error, a file that is not a loadable nanoapp, or a socket that cannot be "
      "reached\n");
  std::string path;
  // Set before the option is added, because capture_default_str takes the value it holds then for
  // the help text.
  size_t fragmentSize = chre_socket::Client::kDefaultFragmentSize;
  HubOptions hub;
  cli.add_option("file", path, "The nanoapp's shared object")->required();
  cli.add_option("--fragment-size", fragmentSize, "Bytes of the binary a fragment carries")
      ->check(CLI::Range(size_t{1}, chre_socket::Client::kMaxFragmentSize))
      ->capture_default_str();
  addHubOptions(cli, &hub);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  chre_socket::NanoappFile file;
  std::string error;
  // The file is read before the socket is opened, so a bad file is reported even when no daemon is
  // running.
  if (!chre_socket::readNanoappFile(path, &file, &error)) {
    std::cerr << "orvelt-sim load: " << error << "\n";
    return kUsage;
  }
  auto client = connectHub(hub, &error);
  if (client == nullptr) {
    std::cerr << "orvelt-sim load: " << error << "\n";
    return kUsage;
  }
  // The same timeout option that connectHub left unused bounds the answers here.
  if (!client->loadNanoapp(file, fragmentSize, hub.timeout, &error)) {
    std::cerr << "orvelt-sim load: " << path << ": " << error << "\n";
    return kFailed;
  }
  // Division rounded up, so a partly filled last fragment counts: 100000 bytes at 30000 each give
  // 129999 / 30000 = 4. The option's range starts at 1, which keeps the divisor from being zero.
  const size_t fragments = (file.bytes.size() + fragmentSize - 1) / fragmentSize;
  std::cout << "loaded " << path << ": nanoapp " << appName(file.appId) << " version "
            << file.appVersion << ", " << file.bytes.size() << " bytes in " << fragments
            << (fragments == 1 ? " fragment" : " fragments") << "\n";
  return kPassed;
}

}  // namespace

// A const at namespace scope is local to its source file unless declared extern, and other files
// could not refer to the row.
extern const Command kLoadCommand{
    "load", nullptr, "loads a nanoapp file through the platform daemon, in fragments", loadMain};

}  // namespace orvelt::tool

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
#include "orvelt_nanoapp_image/nanoapp_image.h"

namespace orvelt::tool {
namespace {

// Loads a nanoapp file through the platform daemon and says what was done. loadMain reads the file
// before it connects, so a file it cannot use never reaches the daemon; it then asks for the
// running nanoapps, unloads one with the same app id if --replace was given, and sends the file.
// error is shared by the steps and holds the reason of the one that failed. Failures up to the
// connection return kUsage, later ones kFailed.
int loadMain(int argc, char **argv) {
  CLI::App cli{
      "Loads a nanoapp through the platform daemon's socket: the file's bytes in fragments, "
      "each sent once the one before was answered. The app id, version and target API version "
      "are read from the file's own descriptor; a file that is not a loadable nanoapp is "
      "refused before anything is sent. The hub runs one instance of an app id: one already "
      "running is unloaded first with --replace, else the load is refused.",
      "orvelt-sim load"};
  cli.footer(
      "Exit codes:\n"
      "  0  loaded\n"
      "  1  the app id is loaded already (without --replace), the hub refused the unload or a\n"
      "     fragment (named), or an answer did not come in time\n"
      "  2  a usage error, a file that is not a loadable nanoapp, or a socket that cannot be "
      "reached\n");
  std::string path;
  size_t fragmentSize = chre_socket::Client::kDefaultFragmentSize;
  HubOptions hub;
  bool replace = false;
  cli.add_option("file", path, "The nanoapp's shared object")->required();
  cli.add_flag("--replace", replace,
               "Unload the instance of the file's app id that is running first, saying so");
  // The check keeps fragmentSize at 1 or more, which the division for the fragment count below
  // relies on.
  cli.add_option("--fragment-size", fragmentSize, "Bytes of the binary a fragment carries")
      ->check(CLI::Range(size_t{1}, chre_socket::Client::kMaxFragmentSize))
      ->capture_default_str();
  addHubOptions(cli, &hub);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  nanoapp_image::NanoappImage file;
  std::string error;
  if (!nanoapp_image::readNanoappFile(path, &file, &error)) {
    std::cerr << "orvelt-sim load: " << error << "\n";
    return kUsage;
  }
  auto client = connectHub(hub, &error);
  if (client == nullptr) {
    std::cerr << "orvelt-sim load: " << error << "\n";
    return kUsage;
  }
  chre_socket::NanoappList list;
  if (!client->nanoappList(hub.timeout, &list, &error)) {
    std::cerr << "orvelt-sim load: " << error << "\n";
    return kFailed;
  }
  // When no entry has the file's app id, the loop changes nothing and the load follows directly.
  for (const chre_socket::NanoappEntry &running : list.nanoapps) {
    if (running.appId != file.appId) {
      continue;
    }
    // Built once, before the unload, for the refusal, the failed unload and the success message
    // alike.
    const std::string what =
        "nanoapp " + appName(running.appId) + " version " + std::to_string(running.version);
    if (!replace) {
      std::cerr << "orvelt-sim load: " << what
                << " is running; the hub runs one instance of an app id: --replace unloads it "
                   "first\n";
      return kFailed;
    }
    if (!client->unloadNanoapp(file.appId, hub.timeout, &error)) {
      std::cerr << "orvelt-sim load: the running " << what << " is not unloaded: " << error << "\n";
      return kFailed;
    }
    // Said before the load is tried: if that fails, the old instance is already gone, and this
    // line is how the user knows.
    std::cout << "unloaded the running " << what << " first\n";
  }
  if (!client->loadNanoapp(file, fragmentSize, hub.timeout, &error)) {
    std::cerr << "orvelt-sim load: " << path << ": " << error << "\n";
    return kFailed;
  }
  // Rounds up so that a shorter last fragment counts: 2500 bytes at 1000 each give 3499 / 1000 =
  // 3, while 2000 bytes give 2999 / 1000 = 2.
  const size_t fragments = (file.bytes.size() + fragmentSize - 1) / fragmentSize;
  std::cout << "loaded " << path << ": nanoapp " << appName(file.appId) << " version "
            << file.appVersion << ", " << file.bytes.size() << " bytes in " << fragments
            << (fragments == 1 ? " fragment" : " fragments") << "\n";
  return kPassed;
}

}  // namespace

// Needs extern to be visible outside this file, as loadMain itself is in the unnamed namespace and
// is reached through this pointer.
extern const Command kLoadCommand{
    "load", nullptr, "loads a nanoapp file through the platform daemon, in fragments", loadMain};

}  // namespace orvelt::tool

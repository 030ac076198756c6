// Copyright 2026 The ORVELT Authors.
//
// What the commands that talk to the daemon itself (load, unload, nanoapps) share: the socket
// they reach it on and how long each answer may take.
#ifndef ORVELT_TOOLS_ORVELT_SIM_HUB_OPTIONS_H_
#define ORVELT_TOOLS_ORVELT_SIM_HUB_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "orvelt_chre_socket/client.h"

namespace CLI {
class App;
}

namespace orvelt::tool {

struct HubOptions {
  std::string link = "chre-socket";
  std::chrono::milliseconds timeout{1000};
};

//! Adds --link (chre-socket[:PATH] only) and --timeout to cli.
void addHubOptions(CLI::App &cli, HubOptions *options);

//! Connects to the daemon the options name; null (and why, for the user) when it cannot.
std::unique_ptr<chre_socket::Client> connectHub(const HubOptions &options, std::string *error);

//! "0x2054415256000040", with " (ORVELT)" for ORVELT's app id.
std::string appName(uint64_t appId);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_HUB_OPTIONS_H_

// Copyright 2026 The ORVELT Authors.
//
// The build without the simulator (the device's): no simulator options, no simulated sensors.
#include "simulator_options.h"

namespace orvelt::tool {

const char *SimulatorOptions::runDescription() {
  return "Runs a host session (one command a line) against ORVELT on the device, through the "
         "platform daemon's host socket, and shows what the host receives, then a summary per "
         "sensor.";
}

std::string SimulatorOptions::sensorsHelp() { return ""; }

void SimulatorOptions::add(CLI::App &, std::string *, uint64_t *) {}

bool SimulatorOptions::check(bool, const std::string &, std::string *) const { return true; }

}  // namespace orvelt::tool

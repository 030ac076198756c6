// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim sensors` (or --list-sensors): the simulated sensors, as the session's `sensors`
// verb lists them.
#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"

namespace orvelt::tool {
namespace {

int sensorsMain(int argc, char **argv) {
  CLI::App cli{
      "Lists the simulated sensors: type, names, handle, fastest and default rate, how they "
      "report, their modes.",
      "orvelt-sim sensors"};
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  std::cout << session::sensorTable(session::SimLink::defaultSensors());
  return kPassed;
}

}  // namespace

extern const Command kSensorsCommand{
    "sensors", "--list-sensors", "lists the simulated sensors (also --list-sensors)", sensorsMain};

}  // namespace orvelt::tool

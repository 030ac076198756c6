// Copyright 2026 The ORVELT Authors.
#include "simulator_options.h"

#include <CLI/CLI.hpp>

#include "nanoapp_path.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"

namespace orvelt::tool {

// Supplies the help text, the two options and the nanoapp check that the simulator's commands
// share. add() has to run before parsing, as it stores the default path and the reason there may
// be none; check() runs after parsing and builds its error from that reason.
const char *SimulatorOptions::runDescription() {
  return "Loads a nanoapp into the simulated CHRE runtime with simulated sensors, runs a host "
         "session (one command a line) and shows what the host receives, then a summary per "
         "sensor. With --link chre-socket, the same session runs against a device instead.";
}

std::string SimulatorOptions::sensorsHelp() {
  return "Simulated sensors:\n" + session::sensorTable(session::SimLink::defaultSensors()) + "\n";
}

void SimulatorOptions::add(CLI::App &cli, std::string *nanoapp, uint64_t *seed) {
  // A starting reason, so that check() has one to print even for an empty --nanoapp given by the
  // user.
  whyNoDefault_ = "the nanoapp path is empty";
  *nanoapp = defaultNanoapp(&whyNoDefault_);
  cli.add_option("--nanoapp", *nanoapp, "Nanoapp shared object to load")->capture_default_str();
  cli.add_option("--seed", *seed, "Seed of the simulated signals")->capture_default_str();
}

bool SimulatorOptions::check(bool needed, const std::string &nanoapp, std::string *error) const {
  if (needed && nanoapp.empty()) {
    *error = whyNoDefault_ + "; name the nanoapp with --nanoapp PATH";
    return false;
  }
  return true;
}

}  // namespace orvelt::tool

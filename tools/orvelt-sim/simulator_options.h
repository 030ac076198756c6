// Copyright 2026 The ORVELT Authors.
//
// What the simulator adds to the options and help of the commands that every build has. A
// build without the simulator links no_simulator_options.cc instead, which adds nothing.
#ifndef ORVELT_TOOLS_ORVELT_SIM_SIMULATOR_OPTIONS_H_
#define ORVELT_TOOLS_ORVELT_SIM_SIMULATOR_OPTIONS_H_

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace orvelt::tool {

class SimulatorOptions {
 public:
  //! What `run` says it does, with or without the simulator.
  static const char *runDescription();
  //! The simulated sensors for --help, headed, or empty.
  static std::string sensorsHelp();

  //! Adds --nanoapp (defaulting to the tool's own) and --seed; they fill *nanoapp and *seed.
  void add(CLI::App &cli, std::string *nanoapp, uint64_t *seed);
  //! After parsing: false (and why in *error) when the simulator is needed and no nanoapp is
  //! named, because the tool cannot tell where its default is.
  bool check(bool needed, const std::string &nanoapp, std::string *error) const;

 private:
  std::string whyNoDefault_;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_SIMULATOR_OPTIONS_H_

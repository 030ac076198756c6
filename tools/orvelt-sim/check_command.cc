// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim check FILE`: judges a recording again offline: the same summary, checks and outputs
// as the live run gave, byte for byte.
#include <CLI/CLI.hpp>

#include "command.h"
#include "replay_session.h"

namespace orvelt::tool {
namespace {

int checkMain(int argc, char **argv) {
  CLI::App cli{
      "Judges a recording (orvelt-sim --record FILE) again offline: the same summary, checks "
      "and outputs as the live run gave.",
      "orvelt-sim check"};
  cli.footer(kReplayExitCodes);
  ReplayOptions options;
  cli.add_option("recording", options.file, "The recording")->required();
  addOutputOptions(cli, &options.outputs);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  return replayRecording(options);
}

}  // namespace

extern const Command kCheckCommand{
    "check", nullptr, "judges a recording (--record FILE) again offline, as the live run did",
    checkMain};

}  // namespace orvelt::tool

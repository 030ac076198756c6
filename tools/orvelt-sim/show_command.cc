// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim show FILE`: prints a recording as the text output, after what made it.
#include <CLI/CLI.hpp>

#include "command.h"
#include "replay_session.h"

namespace orvelt::tool {
namespace {

int showMain(int argc, char **argv) {
  CLI::App cli{"Prints a recording as the text output, after what made it: tool, link, session.",
               "orvelt-sim show"};
  cli.footer(kReplayExitCodes);
  ReplayOptions options;
  options.judge = false;
  cli.add_option("recording", options.file, "The recording")->required();
  cli.add_flag("-q,--quiet", options.outputs.quiet, "No line per batch");
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  return replayRecording(options);
}

}  // namespace

extern const Command kShowCommand{"show", nullptr, "prints a recording as the text output",
                                  showMain};

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim: runs a host session against a nanoapp, in the simulated CHRE runtime or on a
// device, and shows what the host receives. The first argument selects a command from the
// table (command.h); any other command line is `run`'s, so session files run as they always did.
#include "command.h"

int main(int argc, char **argv) {
  using orvelt::tool::Command;
  using orvelt::tool::findCommand;
  if (argc > 1) {
    if (const Command *command = findCommand(argv[1])) {
      return command->main(argc - 1, argv + 1);
    }
  }
  return findCommand("run")->main(argc, argv);
}

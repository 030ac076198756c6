// Copyright 2026 The ORVELT Authors.
#include "command.h"

#include <CLI/CLI.hpp>
#include <cstdio>

namespace orvelt::tool {

// Finds and lists the commands of commandTable(), and parses a command's own arguments. Lookup and
// help walk the table in its order, so the first row matching a word wins. Parsing turns CLI11's
// exceptions into the tool's exit codes.
const Command *findCommand(const std::string &word) {
  for (const Command *command : commandTable()) {
    if (word == command->name || (command->alias != nullptr && word == command->alias)) {
      return command;
    }
  }
  return nullptr;
}

std::string commandHelp() {
  std::string help;
  for (const Command *command : commandTable()) {
    char line[128];
    std::snprintf(line, sizeof(line), "  %-9s ", command->name);
    help += line;
    help += command->summary;
    help += "\n";
  }
  return help;
}

// CLI11 throws for --help too: exit prints the text and returns 0, and other codes become kUsage.
bool parseCommandLine(CLI::App &cli, int argc, char **argv, int *status) {
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    *status = cli.exit(e) == 0 ? kPassed : kUsage;
    return false;
  }
  return true;
}

}  // namespace orvelt::tool

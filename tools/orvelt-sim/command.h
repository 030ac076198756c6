// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim's commands, one row each, as `orvelt-sim COMMAND ...` selects them; a command line
// that names none runs `run`. The table holds only what this build has (a build without the
// simulator has no serve), so nothing else asks what the build is.
#ifndef ORVELT_TOOLS_ORVELT_SIM_COMMAND_H_
#define ORVELT_TOOLS_ORVELT_SIM_COMMAND_H_

#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace orvelt::tool {

//! Exit codes, as --help and the README give them.
constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Command {
  const char *name;
  //! An older spelling that still selects the command as the first argument, or null.
  const char *alias;
  //! Its line in orvelt-sim --help.
  const char *summary;
  //! argv[0] is the word that selected it; returns the exit status.
  int (*main)(int argc, char **argv);
};

//! This build's commands, in the order --help lists them.
const std::vector<const Command *> &commandTable();

//! The command that word names or aliases; null when none does.
const Command *findCommand(const std::string &word);

//! The table as --help lists it: a line per command.
std::string commandHelp();

//! Parses argv into cli; false with *status set when the command line ends here (help and
//! version exit 0, every usage error with kUsage, its message printed).
bool parseCommandLine(CLI::App &cli, int argc, char **argv, int *status);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_COMMAND_H_

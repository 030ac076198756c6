// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim diff A.so B.so FILE`: the same session (or a recording's host commands and
// sensor data) through two nanoapp builds, what the host receives compared byte for byte.
#include <CLI/CLI.hpp>
#include <iostream>

#include "command.h"
#include "orvelt_compare/diff.h"

namespace orvelt::tool {
namespace {

// Reads one session source from a file, runs it through two nanoapp builds with
// compare::diffBuilds and prints the differences as text or JSON. diffMain checks the command
// line, then the --ignore names, then the input file, so that a bad argument ends with kUsage
// before either build runs. The codes in this help text are the values of kPassed, kFailed and
// kUsage.
const char kDiffExitCodes[] =
    "Exit codes:\n"
    "  0  the builds agree: every message the host received, byte for byte\n"
    "  1  they differ: the first difference, then how many\n"
    "  2  a usage error, a file that cannot be read, a nanoapp that cannot be loaded, input "
    "data a session cannot read\n";

int diffMain(int argc, char **argv) {
  CLI::App cli{
      "Runs a session file, or the host commands and sensor data of a recording, through two "
      "nanoapp builds, each in a simulated runtime of its own with the same seed and clock, "
      "and compares what the host receives, message by message, byte by byte.",
      "orvelt-sim diff"};
  cli.footer(kDiffExitCodes);
  // The parser keeps references to these variables, so they must live until the parse is done and
  // hold the user's values only after it.
  compare::DiffOptions options;
  std::string file;
  bool json = false;
  cli.add_option("a", options.nanoappA, "Nanoapp build A (.so)")->required();
  cli.add_option("b", options.nanoappB, "Nanoapp build B (.so)")->required();
  cli.add_option("file", file, "A session file or a recording (--record)")->required();
  cli.add_option("--seed", options.seed, "Seed of the simulated signals, for both")
      ->capture_default_str();
  cli.add_option(
      "--ignore", options.ignore,
      "A field that differs by design, left out (repeatable): " + compare::ignorableFields());
  cli.add_flag("--json", json, "The differences as one JSON object");
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  // An empty string means that the --ignore names are accepted; otherwise it is the reason, shown
  // to the user.
  const std::string bad = compare::checkIgnored(options.ignore);
  if (!bad.empty()) {
    std::cerr << "orvelt-sim diff: --ignore: " << bad << "\n";
    return kUsage;
  }
  compare::SessionSource source;
  std::string error;
  if (!compare::readSessionSource(file, &source, &error)) {
    std::cerr << "orvelt-sim diff: " << error << "\n";
    return kUsage;
  }
  compare::DiffResult result;
  status = compare::diffBuilds(options, source, &result, &error);
  // Only kUsage comes with a text in error. With another status the result is printed, and the
  // status itself becomes the exit code.
  if (status == kUsage) {
    std::cerr << "orvelt-sim diff: " << error << "\n";
    return kUsage;
  }
  if (json) {
    compare::writeDiffJson(std::cout, result);
  } else {
    compare::writeDiffText(std::cout, result);
  }
  std::cout.flush();
  return status;
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern. The null says that diff
// has no alias.
extern const Command kDiffCommand{
    "diff", nullptr, "compares two nanoapp builds by what the host receives from each", diffMain};

}  // namespace orvelt::tool

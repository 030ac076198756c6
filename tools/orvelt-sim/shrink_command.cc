// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim shrink [run options] FILE [--keep WHAT] [-o OUT]`: a failing session shrunk to a
// smaller one that fails the same way, written as a session file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "command.h"
#include "orvelt_checks/checks.h"
#include "orvelt_compare/shrink.h"
#include "simulator_options.h"

namespace orvelt::tool {
namespace {

// Turns the command line and one failing session into a call of compare::shrinkSession, then
// writes what comes back to standard output or to a file. shrinkMain fills its options in layers:
// defaults first, then the parsed flags, then the seed and profile found in the session's own
// header comments where no flag gave them. Parsing must therefore come before the header is read,
// because the parser's counts say which flags were given. Output is opened only after shrinking
// has succeeded, so a failed shrink leaves an existing output file as it was.
const char kShrinkExitCodes[] =
    "Exit codes:\n"
    "  0  a session that fails as kept was written (the original itself when nothing smaller "
    "fails so)\n"
    "  2  a usage error, a file that cannot be read or written, a session that does not fail "
    "as --keep names (or at all)\n";

// What a session file's own comments say it runs with: `# rerun: orvelt-sim --seed 7 ...`, as
// the sweep's failed cells and shrink's own results are headed.
void optionsFromHeader(const compare::SessionSource &source, uint64_t *seed, std::string *profile,
                       bool seedGiven, bool profileGiven) {
  // The header `# rerun: orvelt-sim --seed 7 --profile cts` yields seed 7 and profile cts. The
  // patterns are static so that they are compiled once.
  static const std::regex kSeed("^#.*orvelt-sim .*--seed ([0-9]+)");
  static const std::regex kProfile("^#.*orvelt-sim .*--profile ([a-z-]+)");
  for (const std::string &line : source.lines) {
    // A comment that looks like a header but stands below the first command has no effect.
    if (compare::isCommandLine(line)) {
      break;
    }
    std::smatch match;
    // There is no break after a match, so the last header line wins: seeds 7 and then 9 leave 9.
    if (!seedGiven && std::regex_search(line, match, kSeed)) {
      *seed = std::stoull(match[1]);
    }
    // A name from a file has not passed the IsMember check on --profile, so it is looked up here,
    // and an unknown one leaves *profile unchanged.
    if (!profileGiven && std::regex_search(line, match, kProfile) &&
        session::findProfile(match[1].str()) != nullptr) {
      *profile = match[1];
    }
  }
}

int shrinkMain(int argc, char **argv) {
  CLI::App cli{
      "Finds a smaller session that fails the same way as FILE (a session file, a suite's "
      "--failed-dir cell, a sweep's failed cell, or a recording): delta debugging over its "
      "lines, then each run's duration, each rate and each imperfection halved or left out, "
      "every candidate run in the simulator in a process of its own.",
      "orvelt-sim shrink"};
  cli.footer(kShrinkExitCodes);
  compare::ShrinkOptions options;
  // hardware_concurrency() may return 0 when the count is unknown; that becomes one job.
  options.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string file;
  std::string out = "-";
  double timeout = 60;
  SimulatorOptions simulator;
  cli.add_option("file", file, "The failing session file, or a recording")->required();
  cli.add_option("--keep", options.keep,
                 "The failure to keep: a check and sensor ('gyro jitter'), an expect's text, an "
                 "error's text, 'exit N', 'crash' or 'hang'; the original's first by default");
  cli.add_option("-o,--output", out, "Where the smaller session goes; - standard output")
      ->capture_default_str();
  cli.add_option("--budget", options.budget, "Candidate runs at most")->capture_default_str();
  cli.add_option("--jobs", options.jobs, "Candidates run at once (default: the cores)")
      ->check(CLI::Range(1u, 1024u));
  cli.add_option("--timeout", timeout, "Seconds of real time a run may take before it is a hang")
      ->check(CLI::Range(0.001, 86400.0))
      ->capture_default_str();
  std::vector<std::string> profiles;
  for (const session::Profile &p : session::profiles()) {
    profiles.push_back(p.name);
  }
  auto *profile = cli.add_option("--profile", options.profile, "Checks that judge the streams")
                      ->check(CLI::IsMember(profiles))
                      ->capture_default_str();
  simulator.add(cli, &options.nanoapp, &options.seed);
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  std::string error;
  // Every candidate runs in the simulator, so the nanoapp is needed whatever the other options
  // are.
  if (!simulator.check(true, options.nanoapp, &error)) {
    std::cerr << "orvelt-sim shrink: " << error << "\n";
    return kUsage;
  }
  // Multiplied before the cast, so fractions of a second survive: 0.5 becomes 500 ms, where
  // casting first would give 0.
  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  compare::SessionSource source;
  if (!compare::readSessionSource(file, &source, &error)) {
    std::cerr << "orvelt-sim shrink: " << error << "\n";
    return kUsage;
  }
  optionsFromHeader(source, &options.seed, &options.profile, cli.count("--seed") > 0,
                    profile->count() > 0);
  compare::ShrinkResult result;
  if (compare::shrinkSession(options, source, &result, &error) != kPassed) {
    std::cerr << "orvelt-sim shrink: " << error << "\n";
    return kUsage;
  }
  if (out == "-") {
    compare::writeShrunkSession(std::cout, options, source, result);
    std::cout.flush();
    return std::cout ? kPassed : kUsage;
  }
  std::error_code same;
  // Compares the files themselves, so another spelling of the path or a link is caught too. With
  // the error code, an output that does not exist yet gives false instead of throwing. This must
  // precede the ofstream, whose opening empties the file.
  if (std::filesystem::equivalent(out, file, same)) {
    std::cerr << "orvelt-sim shrink: -o " << out << " is the session being shrunk; name another\n";
    return kUsage;
  }
  std::ofstream to(out);
  compare::writeShrunkSession(to, options, source, result);
  // Closed before the test, so that an error in writing out the last buffered bytes is seen.
  to.close();
  if (!to) {
    std::cerr << "orvelt-sim shrink: cannot write " << out << "\n";
    return kUsage;
  }
  std::cerr << "orvelt-sim shrink: " << result.lines.size() << " of " << result.originalLines
            << " lines keep '" << result.keep << "', in " << result.runs << " runs: " << out
            << "\n";
  return kPassed;
}

}  // namespace

extern const Command kShrinkCommand{"shrink", nullptr,
                                    "shrinks a failing session to a smaller one that fails the "
                                    "same way",
                                    shrinkMain};

}  // namespace orvelt::tool

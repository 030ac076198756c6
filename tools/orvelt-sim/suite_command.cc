// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim suite`: the standard battery over a link, a line per cell (option wiring; the
// battery itself is the suite library's).
#include <fnmatch.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "html_page.h"
#include "orvelt_links/links.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/output_file.h"
#include "orvelt_suite/baseline.h"
#include "orvelt_suite/cells.h"
#include "orvelt_suite/report.h"
#include "orvelt_suite/runner.h"
#include "simulator_options.h"

namespace orvelt::tool {
namespace {

// Runs a battery of generated sessions over a link and reports each result as it comes. suiteMain
// fills these options from the command line, and runSuite finds the sensors, generates the cells,
// narrows them by the globs and then either prints them or runs them one after another. Each
// result is matched against the baseline before it is printed, so a known failure is counted
// without changing the exit status. The page, the JUnit report and the totals follow once the last
// cell is done. The link factory holds references to the options, so they must outlive the run.
struct SuiteOptions {
  session::LinkOptions link;
  std::string sensors;  // comma-separated short names; empty: every sensor found
  std::string profile = "standard";
  std::string junit;
  std::string html;  // the battery's page
  bool json = false;
  bool list = false;
  std::vector<std::string> setup;    // session lines at the start of every cell
  std::string failedDir;             // where failed cells' sessions go
  std::string show;                  // print this cell's session and exit
  std::vector<std::string> only;     // run only the cells whose keys match these globs
  std::vector<std::string> exclude;  // and none of those whose keys match these
  std::string baseline;              // known failures, each with its reason
  bool strict = false;               // a check not judged fails the cell
};

bool matchesAny(const std::vector<std::string> &patterns, const std::string &key) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string &p) { return fnmatch(p.c_str(), key.c_str(), 0) == 0; });
}

bool writeSession(const std::string &path, const std::string &text, std::string *error) {
  std::error_code code;
  // An ofstream creates no directories, so missing parents are made first. Parents that already
  // exist are no error. If making them fails, its message is the one reported below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), code);
  std::ofstream out(path);
  out << text;
  out.close();
  if (code || !out) {
    *error = "cannot write " + path + (code ? ": " + code.message() : "");
    return false;
  }
  return true;
}

constexpr int kPageUnwritten = 3;

void writeCellLines(std::ostream &out, const suite::Cell &cell, const suite::CellResult &result,
                    const std::string &knownReason, const std::string &lines) {
  out << suite::cellStartLine(cell) << "\n";
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // Keys are written in order and strings escaped: this text is a batch record's own.
    if (result.passed && line.find("\"kind\":\"batch\"") != std::string::npos) {
      continue;
    }
    out << line << "\n";
  }
  out << suite::jsonLine(cell, result, knownReason) << "\n";
}

// kUsage is returned only before the first cell runs. From then on the result is kPassed, kFailed
// or kPageUnwritten.
int runSuite(const SuiteOptions &options) {
  const auto &profiles = suite::profileNames();
  if (std::find(profiles.begin(), profiles.end(), options.profile) == profiles.end()) {
    std::cerr << "orvelt-sim suite: unknown profile '" << options.profile << "'\n";
    return kUsage;
  }
  // A device link describes its hub once, on the first connection.
  bool described = false;
  // Serves both the discovery of sensors and, through run.open, the cells. It captures locals by
  // reference, so it may be called only while runSuite is running. The description is printed on
  // the first call even if the link did not open.
  suite::LinkFactory open = [&](std::string *error) {
    std::string description;
    auto link = session::openLink(options.link, &description, error);
    if (!described) {
      std::cerr << description << std::flush;
    }
    described = true;
    return link;
  };
  std::string error;
  auto sensors = suite::discoverSensors(open, &error);
  // The selection runs only if discovery returned a list; either one leaves its reason in error.
  if (!sensors || !suite::selectSensors(&*sensors, options.sensors, &error)) {
    std::cerr << "orvelt-sim suite: " << error << "\n";
    return kUsage;
  }
  std::vector<suite::KnownFailure> baseline;
  if (!options.baseline.empty()) {
    std::ifstream in(options.baseline);
    if (!in) {
      std::cerr << "orvelt-sim suite: cannot read --baseline " << options.baseline << ": "
                << std::strerror(errno) << "\n";
      return kUsage;
    }
    auto read = suite::readBaseline(in, options.baseline, &error);
    if (!read) {
      std::cerr << "orvelt-sim suite: " << error << "\n";
      return kUsage;
    }
    baseline = std::move(*read);
  }
  // Any link name other than "sim" counts as a device, which affects both the cells generated and
  // the estimate printed before the run.
  const bool device = options.link.name != "sim";
  std::vector<suite::Cell> cells = suite::generateCells(*sensors, options.setup, device);
  if (!options.only.empty() || !options.exclude.empty()) {
    std::vector<suite::Cell> chosen;
    for (const suite::Cell &cell : cells) {
      if ((options.only.empty() || matchesAny(options.only, cell.key)) &&
          !matchesAny(options.exclude, cell.key)) {
        chosen.push_back(cell);
      }
    }
    // Without this, a mistyped glob would run nothing and still return kPassed.
    if (chosen.empty()) {
      std::cerr << "orvelt-sim suite: no cell is left by --only and --exclude (--list names "
                   "them)\n";
      return kUsage;
    }
    cells = std::move(chosen);
  }
  // Looked up among the cells that the globs left, so an excluded key is not found. When --list is
  // given as well, --show takes precedence.
  if (!options.show.empty()) {
    for (const suite::Cell &cell : cells) {
      if (cell.key == options.show) {
        std::cout << suite::sessionText(cell);
        return kPassed;
      }
    }
    std::cerr << "orvelt-sim suite: no cell " << options.show << " (--list names them)\n";
    return kUsage;
  }
  if (options.list) {
    for (const suite::Cell &cell : cells) {
      std::cout << suite::listLine(cell) << "\n";
    }
    std::cout << suite::estimate(cells) << "\n";
    return kPassed;
  }
  if (device) {
    std::cerr << "orvelt-sim suite: " << suite::estimate(cells) << ", in real time\n";
  }
  // The progress line redraws itself with control sequences, which would only clutter a log file.
  const bool progress = isatty(STDERR_FILENO);
  suite::RunOptions run;
  run.open = open;
  run.profile = options.profile;
  run.strict = options.strict;
  // --html: each cell's session as JSON lines, headed by the cell's key and text and closed
  // by its verdict; a passed cell's without its batches (only a failed cell's page plots).
  std::optional<HtmlPage> page;
  std::ostringstream cellLines;
  std::optional<session::JsonRenderer> cellRenderer;
  if (!options.html.empty()) {
    // Tested before the page is opened, so that --html cannot name the baseline file.
    error = session::outputIsInput({{"--html", options.html}}, {options.baseline});
    if (!error.empty()) {
      std::cerr << "orvelt-sim suite: " << error << "\n";
      return kUsage;
    }
    page.emplace(options.html);
    if (!page->open(&error)) {
      std::cerr << "orvelt-sim suite: " << error << "\n";
      return kUsage;
    }
    // Each call replaces the renderer of the call before, so an earlier session must be done with
    // its observer by then. The renderer and its buffer are declared outside the loop because the
    // session is handed a pointer to one that writes into the other.
    run.prepare = [&](session::Session &session) {
      cellRenderer.emplace(cellLines, false);
      session.addObserver(&*cellRenderer);
    };
  }
  std::vector<suite::CellResult> results;
  size_t known = 0;
  // Kept per baseline entry, since one glob may match several cells. If it matches two and only
  // one of them fails, the entry still counts as failing and is not reported as passing now.
  std::vector<bool> entryFailed(baseline.size(), false), entryRan(baseline.size(), false);
  int status = kPassed;
  uint64_t left = 0;  // sensor time of the cells not yet done
  for (const suite::Cell &cell : cells) {
    left += cell.durationNs;
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    if (progress) {
      char line[64];
      // The time left still includes this cell, as it is subtracted only afterwards: cells of 2 s
      // and 3 s show "2.0 s; 5.0 s left in all", then "3.0 s; 3.0 s left in all".
      std::snprintf(line, sizeof(line), ", %.1f s; %.1f s left in all",
                    static_cast<double>(cells[i].durationNs) / 1e9,
                    static_cast<double>(left) / 1e9);
      // Returns to the start of the line and clears it, so a shorter key leaves no tail of a
      // longer one. The same sequence after the run removes the line before the result is printed.
      std::cerr << "\r\033[K[" << i + 1 << "/" << cells.size() << "] " << cells[i].key << line
                << std::flush;
    }
    left -= cells[i].durationNs;
    // Emptied before each run, so the page gets this cell's lines alone.
    cellLines.str("");
    results.push_back(suite::runCell(cells[i], run));
    // Valid until the next push_back, which may move the results, so it must not be kept beyond
    // this pass of the loop.
    const suite::CellResult &r = results.back();
    if (progress) {
      std::cerr << "\r\033[K" << std::flush;
    }
    const suite::KnownFailure *knownAs = suite::knownFailure(baseline, r.key);
    if (knownAs != nullptr) {
      // The pointer is to an element of baseline, so its distance from the start is the entry's
      // index: 2 for the third entry. Baseline must not be changed or copied between the lookup
      // and this.
      const size_t entry = static_cast<size_t>(knownAs - baseline.data());
      entryRan[entry] = true;
      entryFailed[entry] = entryFailed[entry] || !r.passed;
    }
    // A cell that matches an entry but passes is not a known failure, and it is printed without a
    // reason.
    const bool isKnown = knownAs != nullptr && !r.passed;
    const std::string reason = isKnown ? knownAs->reason : "";
    if (page) {
      writeCellLines(page->lines(), cells[i], r, reason, cellLines.str());
    }
    std::cout << (options.json ? suite::jsonLine(cells[i], r, reason) : suite::textLine(r, reason))
              << "\n"
              << std::flush;
    known += isKnown ? 1 : 0;
    if (!r.passed) {
      // One failure outside the baseline sets kFailed, and no later cell sets it back.
      status = isKnown ? status : kFailed;
      if (!options.failedDir.empty() && !writeSession(suite::sessionPath(options.failedDir, r.key),
                                                      suite::sessionText(cells[i]), &error)) {
        std::cerr << "orvelt-sim suite: " << error << "\n";
      }
    }
  }
  // Known failures that did not fail: fixed, or not run.
  std::vector<std::string> nowPassing;
  for (size_t e = 0; e < baseline.size(); ++e) {
    const suite::KnownFailure &k = baseline[e];
    const std::string where = options.baseline + ":" + std::to_string(k.line);
    // An entry that ran and failed as expected is passed over in silence. With --json, the entries
    // that now pass are named only in the totals, so that standard output stays JSON.
    if (entryRan[e] && !entryFailed[e]) {
      nowPassing.push_back(k.pattern);
      if (!options.json) {
        std::cout << "known failure now passes: " << k.pattern << " (" << k.reason << ", " << where
                  << ")\n";
      }
    } else if (!entryRan[e]) {
      std::cerr << "orvelt-sim suite: " << where << ": " << k.pattern
                << " matches no cell that ran\n";
    }
  }
  if (options.json) {
    // A null pointer says there was no baseline; an empty list says there was one and none of its
    // entries now passes.
    std::cout << suite::totalsJson(results, known, baseline.empty() ? nullptr : &nowPassing)
              << "\n";
  } else {
    std::cout << suite::totalsLine(results, known) << "\n";
  }
  // A report that cannot be written gives kFailed even when every cell passed.
  if (!options.junit.empty() && !suite::writeJUnit(options.junit, results, &error)) {
    std::cerr << "orvelt-sim suite: " << error << "\n";
    status = kFailed;
  }
  // Comes last, so its status replaces the others: failed cells together with an unwritten page
  // return 3.
  if (page && !page->write("orvelt-sim suite (" + options.profile + ")", &error)) {
    std::cerr << "orvelt-sim suite: " << error << "\n";
    status = kPageUnwritten;
  }
  return status;
}

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every cell passed, or failed only as its --baseline entry says it does\n"
    "  1  a cell failed that the baseline does not name (with --strict, a check not judged\n"
    "     fails its cell), or the JUnit report could not be written\n"
    "  2  a usage error (an unknown sensor, profile or cell, no cell left by --only and\n"
    "     --exclude, a baseline that cannot be read or has an entry without its reason), or\n"
    "     a link that cannot be opened\n"
    "  3  the battery ran, but its --html page could not be written\n";

int suiteMain(int argc, char **argv) {
  CLI::App cli{
      "Runs the standard battery on every forwarded sensor the link has (found with "
      "SENS_FIND): rates, batching, a rate change, release, forwarding off and on, one-shot "
      "and on-change rules, and on a device two clients; each cell a session of its own, "
      "judged by the profile's checks and its own rule; one line per cell.",
      "orvelt-sim suite"};
  cli.footer(kExitCodes);
  SuiteOptions options;
  SimulatorOptions simulator;
  // Set before the option is added, because capture_default_str() copies the value held at that
  // moment into the help.
  options.link.name = session::defaultLinkName();
  cli.add_option("--link", options.link.name, session::linkHelp())->capture_default_str();
  cli.add_option_function<double>(
         "--timeout",
         [&options](double seconds) {
           // Written as a negated range so that NaN is refused too: every comparison with it is
           // false. The exception makes the parser report a bad argument.
           if (!(seconds > 0 && seconds <= 3600)) {
             throw CLI::ValidationError("--timeout", "seconds above 0, at most 3600");
           }
           options.link.timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
         },
         "Device link: seconds each command waits for its answer")
      ->default_str("1");
  // Both values go into the link options, which openLink receives each time a link is opened.
  simulator.add(cli, &options.link.nanoapp, &options.link.seed);
  cli.add_option("--sensors", options.sensors,
                 "Comma-separated short names of the sensors to run (default: all)");
  cli.add_option("--profile", options.profile,
                 "Checks judging each cell: standard, cts, cts-hifi, none")
      ->capture_default_str();
  cli.add_option("--junit", options.junit,
                 "Write a JUnit XML report: a test case per cell and check");
  cli.add_flag("--json", options.json, "One JSON object per cell, then the totals");
  cli.add_option("--html", options.html,
                 "Write the battery's page: a row a cell, failed first, sortable and filterable, "
                 "each cell's session and panels (written by python3 -m orvelt.report)");
  cli.add_flag("--list", options.list, "List the cells and the estimate without running");
  cli.add_option("--setup", options.setup,
                 "A session line run at the start of every cell, e.g. 'sensor gyro jitter 20%' "
                 "(repeatable)");
  cli.add_option("--failed-dir", options.failedDir,
                 "Write each failed cell's session to DIR/KEY.session");
  cli.add_option("--only", options.only,
                 "Run only the cells whose keys match this glob, e.g. 'gyro/rate/*' (repeatable)");
  cli.add_option("--exclude", options.exclude,
                 "Leave out the cells whose keys match this glob, e.g. '*/two-clients' "
                 "(repeatable; after --only)");
  cli.add_option("--baseline", options.baseline,
                 "Known failures, a line each: a cell's key (or a glob) and why it fails; they "
                 "do not count in the exit status, and those that now pass are named");
  cli.add_flag("--strict", options.strict,
               "A check the profile did not judge fails its cell, in every cell");
  cli.add_option("--show", options.show, "Print the session of the cell KEY and exit");
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  std::string error;
  // Only the simulated link needs a nanoapp to load; with a device link an empty path is accepted.
  if (!simulator.check(options.link.name == "sim", options.link.nanoapp, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  return runSuite(options);
}

}  // namespace

extern const Command kSuiteCommand{
    "suite", nullptr, "runs the standard battery on every sensor, a session per cell", suiteMain};

}  // namespace orvelt::tool

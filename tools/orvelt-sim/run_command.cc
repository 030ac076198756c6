// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim [run] [SESSION]`: runs a session file (or standard input, a prompt on a
// terminal) over a link, with the renderers the options ask for. Option wiring only: the
// session engine does the rest.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "command.h"
#include "orvelt_session/links.h"
#include "orvelt_session/renderers.h"
#include "orvelt_session/script.h"
#include "orvelt_session/session.h"
#include "prompt.h"
#include "simulator_options.h"

namespace orvelt::tool {
namespace {

using namespace orvelt::session;

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every line, expect and summary check passed\n"
    "  1  a line, an expect or a summary check failed\n"
    "  2  a usage error, a session that cannot be read or has no commands, a nanoapp that "
    "cannot be loaded, a link that cannot be opened, or a --csv folder that cannot be made\n";

struct Options {
  std::string session = "-";
  LinkOptions link;
  bool json = false;
  std::string csvDir;
  std::string junit;
  bool quiet = false;
  bool markdownVerbs = false;
};

// Runs the session from where options name it: 0 commands run is an error of its own.
int runSession(Session &session, const Options &options) {
  size_t commands = 0;
  std::string source = options.session;
  if (options.session == "-") {
    source = "<stdin>";
    if (isatty(STDIN_FILENO)) {
      std::cerr << "orvelt-sim " << toolVersion()
                << ": one command a line, help lists them; end with Ctrl-D\n";
      std::string line;
      for (int number = 1; readTerminalLine(&line); ++number) {
        session.runLine(line, source, number);
        commands += 1;
      }
    } else {
      commands = session.runScript(std::cin, source);
      if (std::cin.bad()) {
        std::cerr << "orvelt-sim: cannot read " << source << ": " << std::strerror(errno) << "\n";
        return kUsage;
      }
    }
  } else {
    std::string text, why;
    if (!readScriptFile(options.session, &text, &why)) {
      std::cerr << "orvelt-sim: cannot read " << options.session << ": " << why;
      if (findCommand(options.session) != nullptr) {
        // `orvelt-sim --json serve`: options before a command word make it a session file.
        std::cerr << " (a command is the first argument: orvelt-sim " << options.session << " ...)";
      }
      std::cerr << "\n";
      return kUsage;
    }
    std::istringstream in(text);
    commands = session.runScript(in, source);
  }
  if (commands == 0) {
    std::cerr << "orvelt-sim: " << source << " has no commands\n";
    return kUsage;
  }
  return session.finish();
}

int runMain(int argc, char **argv) {
  CLI::App cli{SimulatorOptions::runDescription(), "orvelt-sim"};
  cli.footer("Commands (orvelt-sim COMMAND --help; none is run):\n" + commandHelp() +
             "\nSession commands:\n" + verbHelp() + "\n" + SimulatorOptions::sensorsHelp() +
             kExitCodes);
  cli.set_version_flag("--version", std::string("orvelt-sim ") + toolVersion());
  Options options;
  SimulatorOptions simulator;
  options.link.name = defaultLinkName();
  cli.add_option("session", options.session,
                 "Session file; - or none for standard input (a prompt on a terminal)");
  cli.add_option("--link", options.link.name, linkHelp())->capture_default_str();
  cli.add_option_function<double>(
         "--timeout",
         [&options](double seconds) {
           if (!(seconds > 0 && seconds <= 3600)) {
             throw CLI::ValidationError("--timeout", "seconds above 0, at most 3600");
           }
           options.link.timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
         },
         "Device link: seconds each command waits for its answer")
      ->default_str("1");
  simulator.add(cli, &options.link.nanoapp, &options.link.seed);
  cli.add_flag("--json", options.json, "JSON lines, fields under the protocol's names");
  cli.add_option("--csv", options.csvDir,
                 "Write one CSV file per sensor into this folder: the time of every sample");
  cli.add_option("--junit", options.junit,
                 "Write a JUnit XML report: a test case per expect, error and summary check");
  cli.add_flag("-q,--quiet", options.quiet, "No line per batch (responses and summary only)");
  cli.add_flag("--markdown-verbs", options.markdownVerbs)->group("");  // the README's table
  int status = kPassed;
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  if (options.markdownVerbs) {
    std::cout << verbTableMarkdown();
    return kPassed;
  }
  std::string error;
  if (!simulator.check(isSimulatorLink(options.link.name), options.link.nanoapp, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }

  std::string description;
  std::unique_ptr<HostLink> link = openLink(options.link, &description, &error);
  if (link == nullptr) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  // What a device link learns on connecting goes with the session's output; with --json, to
  // the error stream, so that the output stays JSON lines.
  (options.json ? std::cerr : std::cout) << description << std::flush;
  Session session(std::move(link));
  ErrorLog errors(std::cerr);
  TextRenderer text(std::cout, options.quiet);
  JsonRenderer json(std::cout, options.quiet);
  std::optional<CsvWriter> csv;
  session.addObserver(&errors);
  ProgressLine progress(std::cerr);
  if (!options.quiet && isatty(STDERR_FILENO)) {
    session.addObserver(&progress);
  }
  session.addObserver(options.json ? static_cast<SessionObserver *>(&json) : &text);
  if (!options.csvDir.empty()) {
    csv.emplace(options.csvDir, [&](const std::string &where, const std::string &what) {
      session.reportError(where, what);
    });
    if (!csv->open(&error)) {
      std::cerr << "orvelt-sim: " << error << "\n";
      return kUsage;
    }
    session.addObserver(&*csv);
  }
  std::optional<JUnitWriter> junit;
  if (!options.junit.empty()) {
    junit.emplace(options.junit, options.session == "-" ? "<stdin>" : options.session,
                  [&](const std::string &where, const std::string &what) {
                    session.reportError(where, what);
                  });
    session.addObserver(&*junit);
  }
  status = runSession(session, options);
  return status == kUsage ? kUsage : status == kPassed ? kPassed : kFailed;
}

}  // namespace

extern const Command kRunCommand{
    "run", nullptr, "runs a session file, or standard input (the default command)", runMain};

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim: runs a host session against a nanoapp in the simulated CHRE runtime and shows
// what the host receives. Option wiring only: the session engine does the rest.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#ifdef ORVELT_HAVE_EDITLINE
#include <editline/readline.h>
#endif

#include "links.h"
#include "orvelt_session/renderers.h"
#include "orvelt_session/script.h"
#include "orvelt_session/session.h"
#ifdef ORVELT_HAVE_SIMULATOR
#include "nanoapp_path.h"
#include "orvelt_session/sim_link.h"
#include "serve.h"
#endif

namespace {

using namespace orvelt::session;

//! Exit codes, as --help and the README give them.
constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every line, expect and summary check passed\n"
    "  1  a line, an expect or a summary check failed\n"
    "  2  a usage error, a session that cannot be read or has no commands, a nanoapp that "
    "cannot be loaded, a link that cannot be opened, or a --csv folder that cannot be made\n";

struct Options {
  std::string session = "-";
  orvelt::tool::LinkOptions link;
  bool json = false;
  std::string csvDir;
  std::string junit;
  bool quiet = false;
  bool listSensors = false;
  bool markdownVerbs = false;
};

// A line from a terminal, with line editing where the build has it; false at the end.
bool readTerminalLine(std::string *line) {
#ifdef ORVELT_HAVE_EDITLINE
  char *text = readline("orvelt> ");
  if (text == nullptr) {
    return false;
  }
  *line = text;
  if (!line->empty()) {
    add_history(text);
  }
  std::free(text);
  return true;
#else
  std::cerr << "orvelt> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, *line));
#endif
}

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
      std::cerr << "orvelt-sim: cannot read " << options.session << ": " << why << "\n";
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

}  // namespace

int main(int argc, char **argv) {
#ifdef ORVELT_HAVE_SIMULATOR
  CLI::App cli{
      "Loads a nanoapp into the simulated CHRE runtime with simulated sensors, runs a host "
      "session (one command a line) and shows what the host receives, then a summary per "
      "sensor. With --link chre-socket, the same session runs against a device instead."};
#else
  CLI::App cli{
      "Runs a host session (one command a line) against ORVELT on the device, through the "
      "platform daemon's host socket, and shows what the host receives, then a summary per "
      "sensor."};
#endif
#ifdef ORVELT_HAVE_SIMULATOR
  cli.footer("Session commands:\n" + verbHelp() + "\nSimulated sensors:\n" +
             sensorTable(SimLink::defaultSensors()) + "\n" + kExitCodes);
#else
  cli.footer("Session commands:\n" + verbHelp() + "\n" + kExitCodes);
#endif
  cli.set_version_flag("--version", std::string("orvelt-sim ") + toolVersion());
  Options options;
#ifdef ORVELT_HAVE_SIMULATOR
  std::string noNanoapp = "the nanoapp path is empty";
  options.link.nanoapp = orvelt::tool::defaultNanoapp(&noNanoapp);
#endif
  options.link.name = orvelt::tool::defaultLinkName();
  cli.add_option("session", options.session,
                 "Session file; - or none for standard input (a prompt on a terminal)");
  cli.add_option("--link", options.link.name, orvelt::tool::linkHelp())->capture_default_str();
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
#ifdef ORVELT_HAVE_SIMULATOR
  cli.add_option("--nanoapp", options.link.nanoapp, "Nanoapp shared object to load")
      ->capture_default_str();
#endif
  cli.add_flag("--json", options.json, "JSON lines, fields under the protocol's names");
  cli.add_option("--csv", options.csvDir,
                 "Write one CSV file per sensor into this folder: the time of every sample");
  cli.add_option("--junit", options.junit,
                 "Write a JUnit XML report: a test case per expect, error and summary check");
  cli.add_flag("-q,--quiet", options.quiet, "No line per batch (responses and summary only)");
#ifdef ORVELT_HAVE_SIMULATOR
  cli.add_option("--seed", options.link.seed, "Seed of the simulated signals")
      ->capture_default_str();
  cli.add_flag("--list-sensors", options.listSensors, "List the simulated sensors and exit");
  orvelt::tool::ServeOptions serve;
  CLI::App *serveCommand = orvelt::tool::addServeCommand(cli, &serve);
#endif
  cli.add_flag("--markdown-verbs", options.markdownVerbs)->group("");  // the README's table
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Help and version exit 0; every usage error exits with the one documented code.
    return cli.exit(e) == 0 ? kPassed : kUsage;
  }
#ifdef ORVELT_HAVE_SIMULATOR
  // No default (the tool could not tell where it is) and --nanoapp named none.
  const bool needsNanoapp = *serveCommand || options.link.name == "sim";
  if (needsNanoapp && options.link.nanoapp.empty() && !options.listSensors &&
      !options.markdownVerbs) {
    std::cerr << "orvelt-sim: " << noNanoapp << "; name the nanoapp with --nanoapp PATH\n";
    return kUsage;
  }
  if (*serveCommand) {
    serve.link.nanoapp = options.link.nanoapp;
    serve.link.seed = options.link.seed;
    return orvelt::tool::serve(serve);
  }
  if (options.listSensors) {
    std::cout << sensorTable(SimLink::defaultSensors());
    return kPassed;
  }
#endif
  if (options.markdownVerbs) {
    std::cout << verbTableMarkdown();
    return kPassed;
  }

  std::string error;
  // What a device link learns on connecting goes with the session's output; with --json, to
  // the error stream, so that the output stays JSON lines.
  std::unique_ptr<HostLink> link =
      orvelt::tool::openLink(options.link, options.json ? std::cerr : std::cout, &error);
  if (link == nullptr) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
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
  const int status = runSession(session, options);
  return status == kUsage ? kUsage : status == kPassed ? kPassed : kFailed;
}

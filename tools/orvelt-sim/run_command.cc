// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim [run] [SESSION]`: runs a session file (or standard input, a prompt on a
// terminal) over a link, with the renderers the options ask for. Option wiring only: the
// session engine does the rest.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "checked_output.h"
#include "command.h"
#include "orvelt_links/links.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/interrupt.h"
#include "orvelt_session/output_file.h"
#include "orvelt_session/script.h"
#include "orvelt_session/script_reader.h"
#include "orvelt_session/session.h"
#include "prompt.h"
#include "session_outputs.h"
#include "simulator_options.h"

namespace orvelt::tool {
namespace {

using namespace orvelt::session;

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every line, expect and summary check passed\n"
    "  1  a line, an expect or a summary check failed (with --strict, also a check not "
    "judged), or standard output could not be written\n"
    "  2  a usage error, a session that cannot be read or has no commands, a nanoapp that "
    "cannot be loaded, a link that cannot be opened, a --csv folder that cannot be made, or a "
    "--record file that cannot be created\n"
    "  3  the session ran, but its --record file or its --html page could not be written whole\n"
    "  130  interrupted by SIGINT (143: SIGTERM); the outputs say so\n";
constexpr int kRecordingIncomplete = 3;

struct Options {
  std::string session = "-";
  LinkOptions link;
  OutputOptions outputs;
  std::string record;
  bool markdownVerbs = false;
};

// Ctrl-C (or SIGTERM) asks the session to stop: the run under way ends, no further line runs,
// and the outputs are written with the interruption reported.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  stopSignal = signal;
  requestInterrupt();
}

// Runs the session from where options name it: 0 commands run is an error of its own. Files
// and standard input are streamed a line at a time; one that cannot be read to its end (a read
// error, a line over the bound) is an error with its reason, exit 2.
int runSession(Session &session, const Options &options) {
  size_t commands = 0;
  std::string source = options.session;
  std::string unreadable;
  if (options.session == "-") {
    source = "<stdin>";
    if (isatty(STDIN_FILENO)) {
      std::cerr << "orvelt-sim " << toolVersion()
                << ": one command a line, help lists them; end with Ctrl-D\n";
      std::string line;
      for (int number = 1; !interruptRequested() && !session.stopped();) {
        std::cout.flush();  // what the last line printed, before the prompt
        const PromptRead read = readTerminalLine(&line);
        if (read == PromptRead::kEnd) {
          break;
        }
        if (read == PromptRead::kCancelled) {
          // As a shell does: Ctrl-C drops the line being typed; at an empty line (so also
          // twice running) it ends the session.
          if (stopSignal != SIGINT || line.empty()) {
            break;
          }
          std::cerr << "^C (the line is dropped; Ctrl-C again or at an empty line ends the "
                       "session)\n";
          stopSignal = 0;
          clearInterrupt();
          continue;
        }
        session.runLine(line, source, number++);
        commands += 1;
      }
    } else {
      ScriptReader in(STDIN_FILENO);
      commands = session.runScript(in, source);
      unreadable = in.error();
    }
  } else {
    std::string why;
    std::unique_ptr<ScriptReader> in = ScriptReader::open(options.session, &why);
    if (in == nullptr) {
      std::cerr << "orvelt-sim: cannot read " << options.session << ": " << why;
      if (findCommand(options.session) != nullptr) {
        // `orvelt-sim --json serve`: options before a command word make it a session file.
        std::cerr << " (a command is the first argument: orvelt-sim " << options.session << " ...)";
      }
      std::cerr << "\n";
      return kUsage;
    }
    commands = session.runScript(*in, source);
    unreadable = in->error();
  }
  if (!unreadable.empty()) {
    std::cerr << "orvelt-sim: cannot read " << source << ": " << unreadable << "\n";
    if (commands > 0) {
      session.finish();  // what ran is reported
    }
    return kUsage;
  }
  if (stopSignal != 0) {
    session.reportError(source, std::string("interrupted by ") +
                                    (stopSignal == SIGINT ? "SIGINT" : "SIGTERM") +
                                    ": the session stopped here");
    session.finish();
    return 128 + stopSignal;
  }
  if (commands == 0) {
    std::cerr << "orvelt-sim: " << source << " has no commands\n";
    return kUsage;
  }
  return session.finish();
}

// Wraps link in a recorder writing to options.record; a write that fails later is told at once
// and the session goes on. Null (and why) when the file cannot be created.
std::unique_ptr<recording::RecordingLink> recordLink(std::unique_ptr<HostLink> link,
                                                     const Options &options,
                                                     const std::string &linkInfo,
                                                     const std::string &sessionName,
                                                     std::string *error) {
  std::unique_ptr<recording::Writer> writer = recording::Writer::create(options.record, error);
  if (writer == nullptr) {
    return nullptr;
  }
  const auto tell = [](const std::string &why) {
    std::cerr << "orvelt-sim: --record: " << why
              << "; the recording is incomplete, the session goes on" << std::endl;
  };
  if (writer->failed()) {
    tell(writer->error());
  }
  writer->onFailure(tell);
  recording::RecordingInfo info;
  info.tool = std::string("orvelt-sim ") + toolVersion();
  info.link = options.link.name;
  info.session = sessionName;
  info.linkInfo = linkInfo;
  info.description = link->simulator() != nullptr ? "nanoapp " + options.link.nanoapp + ", seed " +
                                                        std::to_string(options.link.seed) + "\n"
                                                  : linkInfo;
  return std::make_unique<recording::RecordingLink>(std::move(link), std::move(writer), info);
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
           // The link waits in whole milliseconds: below one it would not wait at all.
           if (!(seconds >= 0.001 && seconds <= 3600)) {
             throw CLI::ValidationError("--timeout", "seconds from 0.001 to 3600");
           }
           options.link.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
         },
         "Device link: seconds each command waits for its answer (to the millisecond)")
      ->default_str("1");
  simulator.add(cli, &options.link.nanoapp, &options.link.seed);
  addOutputOptions(cli, &options.outputs);
  cli.add_option("--record", options.record,
                 "Record everything that crosses the link into this file, for orvelt-sim check "
                 "and show");
  cli.add_flag("--markdown-verbs", options.markdownVerbs)->group("");  // the manual's table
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
  // No output may be an input: it would be emptied before it is read. Refused before anything
  // is opened for writing.
  error =
      session::outputIsInput({{"--record", options.record},
                              {"--junit", options.outputs.junit},
                              {"--html", options.outputs.html}},
                             {options.session == "-" ? "" : options.session, options.link.nanoapp});
  if (!error.empty()) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }

  // A reader that leaves (a pipe, a FIFO for --csv) is a write error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  CheckedOutput output;
  // What a device link learns on connecting goes with the session's output; with --json, to
  // the error stream, so that the output stays JSON lines.
  SessionOutputs outputs(options.outputs);
  std::string linkInfo;
  std::unique_ptr<HostLink> link = openLink(options.link, &linkInfo, &error);
  outputs.infoStream() << linkInfo << std::flush;
  if (link == nullptr) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  const std::string sessionName = options.session == "-" ? "<stdin>" : options.session;
  std::unique_ptr<recording::LineRecorder> lines;
  recording::RecordingLink *recorder = nullptr;
  if (!options.record.empty()) {
    auto recorded = recordLink(std::move(link), options, linkInfo, sessionName, &error);
    if (recorded == nullptr) {
      std::cerr << "orvelt-sim: --record: " << error << "\n";
      return kUsage;
    }
    recorder = recorded.get();
    lines = std::make_unique<recording::LineRecorder>(*recorder);
    link = std::move(recorded);
  }
  Session session(std::move(link));
  if (lines != nullptr) {
    session.addObserver(lines.get());  // first: what the others ask at the end follows it
  }
  ProgressLine progress(std::cerr);
  if (!options.outputs.quiet && isatty(STDERR_FILENO)) {
    session.addObserver(&progress);
  }
  if (!outputs.attach(session, sessionName, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  // Live where someone watches (a terminal) or time is real (a device): each line as it ends.
  // Files and pipes of the simulator keep the buffer, for speed.
  if (isatty(STDOUT_FILENO) || session.link().simulator() == nullptr) {
    output.setLive(true, [&progress] { progress.clear(); });
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) {
    sigaction(signal, &action, nullptr);
  }
  status = runSession(session, options);
  // A device is left as found: what the session configured is released, on every way out (an
  // interrupt included, though a second one stops it). The simulator ends with the process.
  if (session.link().simulator() == nullptr) {
    stopSignal = 0;
    clearInterrupt();
    for (const std::string &done : session.releaseHeld()) {
      std::cerr << "orvelt-sim: at the end: " << done << "\n";
    }
  }
  const bool paged = outputs.finish(sessionName, &error);
  if (!paged) {
    std::cerr << "orvelt-sim: " << error << "\n";
  }
  if ((recorder != nullptr && !recorder->finish()) || !paged) {
    return kRecordingIncomplete;
  }
  const std::string unwritten = output.finish();
  if (!unwritten.empty()) {
    std::cerr << "orvelt-sim: cannot write standard output: " << unwritten << "\n";
    return status == kUsage ? kUsage : kFailed;
  }
  if (status > 128) {
    return status;
  }
  return status == kUsage ? kUsage : status == kPassed ? kPassed : kFailed;
}

}  // namespace

extern const Command kRunCommand{
    "run", nullptr, "runs a session file, or standard input (the default command)", runMain};

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
#include "session_outputs.h"

#include <CLI/CLI.hpp>

namespace orvelt::tool {

// Declares the output options of a command and, once they are parsed, connects the chosen outputs
// to a session as observers. attach() has to come before the session runs so that the outputs see
// its events, and finish() comes after its end, since only then can the HTML page be completed.
// The session is given pointers to members of SessionOutputs, so that object must stay in place
// while the session reports to them.
void addOutputOptions(CLI::App &cli, OutputOptions *options) {
  cli.add_flag("--json", options->json, "JSON lines, fields under the protocol's names");
  cli.add_option("--csv", options->csvDir,
                 "Write one CSV file per sensor into this folder: the time of every sample");
  cli.add_option("--junit", options->junit,
                 "Write a JUnit XML report: a test case per expect, error and check");
  cli.add_option("--html", options->html,
                 "Write the page a browser shows: verdict, failures, summary, plots (one "
                 "self-contained file, written by python3 -m orvelt.report)");
  cli.add_flag("-q,--quiet", options->quiet, "No line per batch (responses and summary only)");
  // The accepted names come from the profile table itself. IsMember keeps its own copy, so this
  // local list may go before the command line is parsed.
  std::vector<std::string> profiles;
  for (const session::Profile &p : session::profiles()) {
    profiles.push_back(p.name);
  }
  cli.add_option("--profile", options->profile,
                 "Checks that judge each sensor's stream: standard, cts, cts-hifi or none")
      ->check(CLI::IsMember(profiles))
      ->capture_default_str();
  cli.add_flag("--strict", options->strict,
               "A check the profile did not judge (a segment too short, no readings yet) is a "
               "failure, as one that failed is");
  cli.add_option_function<std::string>(
      "--clock-offset",
      [options](const std::string &text) {
        const auto correction = session::parseClockCorrection(text);
        if (!correction) {
          throw CLI::ValidationError("--clock-offset",
                                     "a duration such as 100ms or -100ms, or auto: " + text);
        }
        options->clock = *correction;
      },
      "Correct sample times by host time minus hub time (100ms: the hub behind) before any "
      "check, or auto: by the estimate from the first 10 s; none by default");
}

bool SessionOutputs::attach(session::Session &session, const std::string &sessionName,
                            std::string *error) {
  // Dereferenced without a test: the name must be a known profile, which the default and the
  // --profile check ensure.
  session.setProfile(*session::findProfile(options_.profile));
  session.setStrict(options_.strict);
  session.setClockCorrection(options_.clock);
  session.addObserver(&errors_);
  // The cast gives both branches a common type, as the two renderers are distinct classes.
  session.addObserver(options_.json ? static_cast<session::SessionObserver *>(&json_) : &text_);
  // Holds the session by reference, so the session must be alive whenever a writer reports an
  // error.
  const auto reportError = [&session](const std::string &where, const std::string &what) {
    session.reportError(where, what);
  };
  if (!options_.csvDir.empty()) {
    csv_.emplace(options_.csvDir, reportError);
    // Opened before it is attached, so a writer that failed to open never receives events.
    if (!csv_->open(error)) {
      return false;
    }
    session.addObserver(&*csv_);
  }
  if (!options_.junit.empty()) {
    junit_.emplace(options_.junit, sessionName, reportError);
    session.addObserver(&*junit_);
  }
  if (!options_.html.empty()) {
    html_.emplace(options_.html);
    if (!html_->open(error)) {
      return false;
    }
    // The false takes the place of the quiet setting, so --quiet shortens standard output but not
    // the page's data.
    htmlLines_.emplace(html_->lines(), false);  // with the batches: the page plots them
    session.addObserver(&*htmlLines_);
  }
  return true;
}

bool SessionOutputs::finish(const std::string &title, std::string *error) {
  // Without --html the page was never created and the result is true at once.
  return !html_ || html_->write(title, error);
}

}  // namespace orvelt::tool

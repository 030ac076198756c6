// Copyright 2026 The ORVELT Authors.
//
// The outputs a session's results go to, as the options name them: the error log, text or
// JSON lines on standard output, CSV files, a JUnit report and an HTML page. A live run and the
// offline check of its recording attach the same outputs, so that they give the same bytes.
#ifndef ORVELT_TOOLS_ORVELT_SIM_SESSION_OUTPUTS_H_
#define ORVELT_TOOLS_ORVELT_SIM_SESSION_OUTPUTS_H_

#include <iostream>
#include <optional>
#include <string>

#include "html_page.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/session.h"

namespace CLI {
class App;
}

namespace orvelt::tool {

struct OutputOptions {
  bool json = false;
  std::string csvDir;
  std::string junit;
  std::string html;  //!< the page a browser shows (--html)
  bool quiet = false;
  std::string profile = session::defaultProfile().name;  //!< whose checks judge the streams
  bool strict = false;                                   //!< a check not judged is a failure
  session::ClockCorrection clock;  //!< how sample times are corrected (--clock-offset)
};

//! Adds --json, --csv, --junit, --html, -q, --profile and --clock-offset to a command.
void addOutputOptions(CLI::App &cli, OutputOptions *options);

class SessionOutputs {
 public:
  SessionOutputs(const OutputOptions &options) : options_(options) {}
  //! Attaches the outputs to session, the JUnit report under sessionName; false (and why)
  //! when the CSV folder or the page's temporary file cannot be made.
  bool attach(session::Session &session, const std::string &sessionName, std::string *error);
  //! After the session's end: writes the --html page titled title; false (and why) when it
  //! could not be written. True without --html.
  bool finish(const std::string &title, std::string *error);
  //! Where what a link says on opening goes: standard output, or with --json the error
  //! stream, so that the output stays JSON lines.
  std::ostream &infoStream() const { return options_.json ? std::cerr : std::cout; }

 private:
  OutputOptions options_;
  session::ErrorLog errors_{std::cerr};
  session::TextRenderer text_{std::cout, options_.quiet};
  session::JsonRenderer json_{std::cout, options_.quiet};
  std::optional<session::CsvWriter> csv_;
  std::optional<session::JUnitWriter> junit_;
  std::optional<HtmlPage> html_;
  std::optional<session::JsonRenderer> htmlLines_;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_SESSION_OUTPUTS_H_

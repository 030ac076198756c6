// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim: runs a host session against a nanoapp in the simulated CHRE runtime and shows
// what the host receives. Option wiring only: the session engine does the rest.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "orvelt_session/renderers.h"
#include "orvelt_session/script.h"
#include "orvelt_session/session.h"
#include "orvelt_session/sim_link.h"

namespace {

struct Options {
  std::string session = "-";
  orvelt::session::SimLinkOptions link;
  bool json = false;
  std::string csvDir;
  bool quiet = false;
};

}  // namespace

int main(int argc, char **argv) {
  using namespace orvelt::session;
  CLI::App cli{
      "Loads a nanoapp into the simulated CHRE runtime with simulated sensors, runs a host "
      "session (one command a line) and shows what the host receives, then a summary per "
      "sensor. Exits with 1 when a line, an expect or a check failed."};
  cli.footer("Session commands:\n" + verbHelp());
  Options options;
  options.link.nanoapp = ORVELT_DEFAULT_NANOAPP;
  cli.add_option("session", options.session, "Session file; - or none for standard input");
  cli.add_option("--nanoapp", options.link.nanoapp, "Nanoapp shared object to load")
      ->capture_default_str();
  cli.add_flag("--json", options.json, "JSON lines, fields under the protocol's names");
  cli.add_option("--csv", options.csvDir,
                 "Write one CSV file per sensor into this folder: the time of every sample");
  cli.add_flag("-q,--quiet", options.quiet, "No line per batch (responses and summary only)");
  cli.add_option("--seed", options.link.seed, "Seed of the simulated signals")
      ->capture_default_str();
  CLI11_PARSE(cli, argc, argv);

  std::ifstream file;
  std::istream *in = &std::cin;
  std::string source = "<stdin>";
  if (options.session != "-") {
    file.open(options.session);
    if (!file) {
      std::cerr << "orvelt-sim: cannot read " << options.session << "\n";
      return 2;
    }
    in = &file;
    source = options.session;
  }
  std::string error;
  std::unique_ptr<SimLink> link = SimLink::open(options.link, &error);
  if (link == nullptr) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return 2;
  }
  Session session(std::move(link));
  ErrorLog errors(std::cerr);
  TextRenderer text(std::cout, options.quiet);
  JsonRenderer json(std::cout, options.quiet);
  std::optional<CsvWriter> csv;
  session.addObserver(&errors);
  session.addObserver(options.json ? static_cast<SessionObserver *>(&json) : &text);
  if (!options.csvDir.empty()) {
    csv.emplace(options.csvDir, [&](const std::string &where, const std::string &what) {
      session.reportError(where, what);
    });
    if (!csv->open(&error)) {
      std::cerr << "orvelt-sim: " << error << "\n";
      return 2;
    }
    session.addObserver(&*csv);
  }
  session.runScript(*in, source);
  return session.finish();
}

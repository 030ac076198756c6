// Copyright 2026 The ORVELT Authors.
//
// orvelt-sim: runs a host session against a nanoapp in the simulated CHRE runtime and shows
// what the host receives.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <string>

#include "session.h"

int main(int argc, char **argv) {
  CLI::App cli{
      "Loads a nanoapp into the simulated CHRE runtime with simulated sensors, runs a host "
      "session (one command a line) and shows what the host receives, then a summary per "
      "sensor. Exits with 1 when a line, an expect or a check failed."};
  orvelt::tool::SessionOptions options;
  options.nanoapp = ORVELT_DEFAULT_NANOAPP;
  std::string script = "-";
  cli.add_option("session", script, "Session file; - or none for standard input");
  cli.add_option("--nanoapp", options.nanoapp, "Nanoapp shared object to load")
      ->capture_default_str();
  cli.add_flag("--json", options.json, "JSON lines, fields under the protocol's names");
  cli.add_option("--csv", options.csvDir,
                 "Write one CSV file per sensor into this folder: the time of every sample");
  cli.add_flag("-q,--quiet", options.quiet, "No line per batch (responses and summary only)");
  cli.add_option("--seed", options.seed, "Seed of the simulated signals")->capture_default_str();
  CLI11_PARSE(cli, argc, argv);

  std::ifstream file;
  std::istream *in = &std::cin;
  std::string source = "<stdin>";
  if (script != "-") {
    file.open(script);
    if (!file) {
      std::cerr << "orvelt-sim: cannot read " << script << "\n";
      return 2;
    }
    in = &file;
    source = script;
  }
  orvelt::tool::Session session(options, std::cout, std::cerr);
  std::string error;
  if (!session.start(&error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return 2;
  }
  session.runScript(*in, source);
  return session.finish();
}

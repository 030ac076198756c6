// Copyright 2026 The ORVELT Authors.
//
// `orvelt-sim serve`: the nanoapp in the simulated runtime behind a host socket that speaks
// the platform daemon's protocol (serve.h).
#include <CLI/CLI.hpp>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>

#include "command.h"
#include "orvelt_session/script.h"
#include "serve.h"
#include "simulator_options.h"

namespace orvelt::tool {
namespace {

// Builds a ServeOptions from the command line and passes it to serve(), whose return value becomes
// the exit status. Plain options write straight into the struct, while those that need converting
// go through callbacks that parse the text and throw CLI::ValidationError on a bad value. The
// bindings and callbacks hold pointers or references to the locals here, so parsing has to happen
// before this function returns. The nanoapp is checked only after a successful parse, and serve()
// runs only when both steps pass. kServeCommand at the end makes the function reachable from
// outside.
int serveMain(int argc, char **argv) {
  CLI::App cli{
      "Serves the nanoapp in the simulated runtime on a host socket that speaks the platform "
      "daemon's protocol, until SIGINT, SIGTERM, SIGHUP or SIGQUIT; the virtual clock follows the "
      "wall clock.",
      "orvelt-sim serve"};
  cli.footer(
      "Exit codes:\n"
      "  0  stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
      "  2  a usage error, or a nanoapp, socket or --record file that cannot be opened\n"
      "  3  stopped, but the --record file could not be written whole\n");
  ServeOptions options;
  SimulatorOptions simulator;
  cli.add_option("--socket", options.socketPath, "Socket path to listen on")->capture_default_str();
  cli.add_option("--speed", options.speed, "Virtual seconds per wall-clock second")
      ->capture_default_str();
  cli.add_flag("--allow-load", options.allowLoad,
               "Carry out the clients' load and unload requests (off: refused); whoever can "
               "connect could then run code as this user");
  cli.add_flag("--daemon-faithful", options.daemonFaithful,
               "Send as the platform's daemon does: one thread writes every message to each "
               "client in turn with a blocking send, and the hub's queue of 32 messages to the "
               "host fails its sends when full; a client that stops reading stalls everyone "
               "(off: each client's own queue, a client cut off at 4 MiB unread)");
  cli.add_flag("--requests-outlive-unload", options.requestsOutliveUnload,
               "An unload leaves the nanoapp's sensor requests in place, as a framework whose "
               "unload path does not release them: they sample on, and a later load's requests "
               "are merged with them (off: released with the nanoapp)");
  cli.add_option_function<std::string>(
         "--deliver",
         [&options](const std::string &how) {
           // The IsMember check runs before this callback, so a false result can only mean
           // at-last-reading. Without the option the callback does not run and the field keeps its
           // initial value; default_str only sets what the help shows.
           options.timing.atWindowEnd = how == "at-window-end";
         },
         "When a batch reaches the nanoapp: at-last-reading, or at-window-end (a batching "
         "request's readings in windows of its batch's length, each batch at its window's end), "
         "for every simulated sensor")
      ->check(CLI::IsMember({"at-last-reading", "at-window-end"}))
      ->default_str("at-last-reading");
  cli.add_option_function<std::string>(
         "--release",
         [&options](const std::string &how) {
           options.timing.releaseDropsPending = how == "drop-pending";
         },
         "What a release does with the readings batched and not yet delivered: flush-pending "
         "(delivered first) or drop-pending, for every simulated sensor")
      ->check(CLI::IsMember({"flush-pending", "drop-pending"}))
      ->default_str("flush-pending");
  cli.add_option_function<std::string>(
         "--socket-mode",
         [&options](const std::string &text) {
           // Receives how many characters stoul consumed, which exposes trailing junk: "0680"
           // stops at the 8 with used at 2 of 4 characters and is refused, while "0660" uses all
           // 4.
           size_t used = 0;
           unsigned long mode = 0;
           try {
             mode = std::stoul(text, &used, 8);
           } catch (const std::exception &) {
             used = 0;
           }
           // The upper bound leaves only the nine permission bits, so 1777 is refused. It also
           // catches "-1", which stoul wraps to a huge unsigned value instead of throwing.
           if (used != text.size() || mode > 0777) {
             throw CLI::ValidationError("--socket-mode", "an octal mode such as 0660: " + text);
           }
           options.socketMode = static_cast<mode_t>(mode);
         },
         "Mode of the socket file, octal; whoever can connect drives the simulated sensors")
      ->default_str("0660");
  cli.add_option_function<double>(
         "--idle-timeout",
         [&options](double seconds) {
           // Written as a negated range so that NaN, for which both comparisons are false, is
           // refused too. The limit of 31,536,000 s is about 3.2e16 ns, well inside 64 bits, so
           // the conversion below cannot overflow; 1.5 becomes 1,500,000,000 ns.
           if (!(seconds >= 0 && seconds <= 86400 * 365)) {
             throw CLI::ValidationError("--idle-timeout", "seconds from 0 (no limit) to a year");
           }
           options.idleTimeout = std::chrono::nanoseconds(std::llround(seconds * 1e9));
         },
         "Disconnect a client that neither sends nor takes a packet for this many seconds, "
         "freeing its slot; 0, the default, keeps idle clients")
      ->default_str("0");
  cli.add_option_function<std::string>(
         "--clock-offset",
         [&options](const std::string &text) {
           const auto offset = session::parseSignedDuration(text);
           // Tests whether a duration was parsed, not its value, so an offset of zero is accepted.
           if (!offset) {
             throw CLI::ValidationError("--clock-offset",
                                        "a duration such as 100ms or -100ms: " + text);
           }
           options.link.clockOffsetNs = *offset;
         },
         "Host time minus the hub's, which the sample times are on (100ms: the hub behind)")
      ->default_str("0");
  cli.add_option("--drift", options.link.clockDriftPpm,
                 "How much faster the hub's clock runs than the host's, in ppm")
      ->capture_default_str();
  cli.add_option("--record", options.recordPath,
                 "Record everything the clients and the nanoapp exchange into this file");
  simulator.add(cli, &options.link.nanoapp, &options.link.seed);
  int status = kPassed;
  // False ends the command with whatever status the parser left behind.
  if (!parseCommandLine(cli, argc, argv, &status)) {
    return status;
  }
  std::string error;
  // Must follow the parse, which is what fills in the nanoapp path.
  if (!simulator.check(true, options.link.nanoapp, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  return serve(options);
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern lets other source files refer
// to this entry, and through it to serveMain, which is itself local to this file.
extern const Command kServeCommand{
    "serve", nullptr,
    "serves the simulated nanoapp on a socket that speaks the platform daemon's protocol",
    serveMain};

}  // namespace orvelt::tool

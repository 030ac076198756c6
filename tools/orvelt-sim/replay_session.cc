// Copyright 2026 The ORVELT Authors.
#include "replay_session.h"

#include <iostream>
#include <memory>
#include <string>

#include "command.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/output_file.h"
#include "orvelt_session/session.h"
#include "terminal_safe.h"

namespace orvelt::tool {

using recording::ReplayLink;

// Given only when the recording itself was read without a problem; a damaged recording whose page
// also fails ends in kUsage.
constexpr int kPageUnwritten = 3;

const char kReplayExitCodes[] =
    "Exit codes:\n"
    "  0  every line, expect and summary check passed (show: the recording was read whole)\n"
    "  1  a line, an expect or a summary check failed\n"
    "  2  a usage error, a file that is not a recording, of a newer format, truncated or "
    "corrupt (what came before is still judged), or a --csv folder that cannot be made\n"
    "  3  check: the recording was judged, but its --html page could not be written\n";

// The session's lines run through the engine over a link that answers from the recording, so
// the summary, the checks and every output are what the live run gave.
int replayRecording(const ReplayOptions &options) {
  // What a recording holds reaches the terminal escaped, whoever made the file.
  const TerminalSafeStream safeOut(std::cout);
  const TerminalSafeStream safeErr(std::cerr);
  // Checked before SessionOutputs exists, so a --junit or --html path that names the recording is
  // refused while the recording is still intact.
  std::string error = session::outputIsInput(
      {{"--junit", options.outputs.junit}, {"--html", options.outputs.html}}, {options.file});
  if (!error.empty()) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  std::unique_ptr<recording::Reader> reader = recording::Reader::open(options.file, &error);
  if (reader == nullptr) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  // One stream serves both steps: readInfo takes the head of it, and replayLines goes on from
  // there.
  recording::RecordStream records(*reader);
  recording::RecordingInfo info;
  if (!recording::readInfo(records, &info, &error)) {
    std::cerr << "orvelt-sim: "
              << (reader->problem().empty() ? options.file + ": " + error : reader->problem())
              << "\n";
    return kUsage;
  }
  SessionOutputs outputs(options.outputs);
  // show prints the recording's description, with a line end added if it lacks one; check prints
  // the link's information instead, where the outputs want it.
  if (!options.judge) {
    std::cout << "recording " << options.file << ": " << info.tool << ", link " << info.link
              << ", session " << info.session << "\n"
              << info.description;
    if (!info.description.empty() && info.description.back() != '\n') std::cout << "\n";
  } else {
    outputs.infoStream() << info.linkInfo << std::flush;
  }
  // The session takes ownership of the link, so this reference, which replayLines needs, holds
  // only as long as the session does.
  auto link = std::make_unique<ReplayLink>(records, info.simulator, info.served);
  ReplayLink &replayLink = *link;
  session::Session session(std::move(link));
  if (!outputs.attach(session, info.session, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return kUsage;
  }
  const size_t commands = recording::replayLines(records, replayLink, session);
  // No commands is an error only for a whole recording of a session. A served one may have none,
  // and a damaged one goes on, so that the outputs are still finished before kUsage is returned.
  if (commands == 0 && !info.served && reader->problem().empty()) {
    std::cerr << "orvelt-sim: " << info.session << " has no commands\n";
    return kUsage;
  }
  const int status = session.finish();
  if (!outputs.finish(options.file, &error)) {
    std::cerr << "orvelt-sim: " << error << "\n";
    return reader->problem().empty() ? kPageUnwritten : kUsage;
  }
  if (!reader->problem().empty()) {
    return kUsage;
  }
  // With judge false, a failed expect still gives kPassed.
  return !options.judge || status == kPassed ? kPassed : kFailed;
}

}  // namespace orvelt::tool

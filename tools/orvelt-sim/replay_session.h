// Copyright 2026 The ORVELT Authors.
//
// A recording replayed through the session engine, for `check` (judged, with the outputs the
// options name) and `show` (the text output, judged by nobody).
#ifndef ORVELT_TOOLS_ORVELT_SIM_REPLAY_SESSION_H_
#define ORVELT_TOOLS_ORVELT_SIM_REPLAY_SESSION_H_

#include <string>

#include "session_outputs.h"

namespace orvelt::tool {

//! The exit codes of check and show, for their --help.
extern const char kReplayExitCodes[];

struct ReplayOptions {
  std::string file;
  OutputOptions outputs;
  bool judge = true;  //!< check: the session's verdict is the exit status
};

//! Replays the recording the options name; returns the exit status.
int replayRecording(const ReplayOptions &options);

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_REPLAY_SESSION_H_

// Copyright 2026 The ORVELT Authors.
//
// The session lines that diff and shrink run: a session file as written, or what a recording
// holds of its host's part. A recording's sensor data goes to the simulated sensors as feeds
// (`sensor TYPE feed RECORDING`), ahead of its lines; a recording with no lines (serve
// --record) gives its host commands back as `raw` lines at their recorded times.
#ifndef ORVELT_COMPARE_SESSION_SOURCE_H_
#define ORVELT_COMPARE_SESSION_SOURCE_H_

#include <string>
#include <vector>

namespace orvelt::compare {

struct SessionSource {
  std::string name;                //!< what lines are named by in messages: the file's path
  std::vector<std::string> lines;  //!< every line, comments and blank ones too
  bool fromRecording = false;
};

//! Reads path as a recording when it starts as one, else as a session file. False (and why,
//! naming the file and, for a recording, the offset) when it cannot be read whole.
bool readSessionSource(const std::string &path, SessionSource *source, std::string *error);

//! Whether a line holds a command: not blank, not a comment.
bool isCommandLine(const std::string &line);

}  // namespace orvelt::compare

#endif  // ORVELT_COMPARE_SESSION_SOURCE_H_

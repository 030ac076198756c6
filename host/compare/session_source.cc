// Copyright 2026 The ORVELT Authors.
//
// Session lines from a session file or a recording (session_source.h).
#include "orvelt_compare/session_source.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "orvelt_host/protocol.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/script_reader.h"

namespace orvelt::compare {
namespace {

// Turns a path into session lines. readSessionSource() looks at the first bytes to tell a
// recording from a session file; a file that is too short or cannot be opened counts as a session
// file, and opening it as one then reports any error. A session file is copied line by line, while
// a recording is rebuilt by fromRecording() as feed lines followed by its own lines or its host
// commands. Both readers end their loops the same way at the end and on a failure, so the error is
// checked after each loop.
bool startsAsRecording(const std::string &path) {
  static const char kMagic[] = "ORVREC\r\n";
  std::ifstream in(path, std::ios::binary);
  char head[sizeof(kMagic) - 1] = {};
  return in.read(head, sizeof(head)) && std::memcmp(head, kMagic, sizeof(head)) == 0;
}

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  char two[3];
  for (const uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02x", b);
    text += two;
  }
  return text;
}

bool fromRecording(const std::string &path, SessionSource *source, std::string *error) {
  std::unique_ptr<recording::Reader> reader = recording::Reader::open(path, error);
  if (reader == nullptr) {
    return false;
  }
  std::vector<std::string> lines;
  std::vector<std::string> sends;  // the host's commands, for a recording without lines
  std::set<uint8_t> fed;
  uint64_t sentAt = 0;
  uint64_t endNs = 0;
  recording::Record record;
  while (reader->next(&record)) {
    switch (record.kind) {
      case recording::RecordKind::kLine:
        lines.push_back(record.text2);
        break;
      case recording::RecordKind::kSend: {
        // Recorded times become waits between commands: sends at 1000 and 1500 give "run 1000ns",
        // a raw line, "run 500ns", a raw line. Sends at the same time get no wait between them.
        if (record.timeNs > sentAt) {
          sends.push_back("run " + std::to_string(record.timeNs - sentAt) + "ns");
          sentAt = record.timeNs;
        }
        char type[16];
        std::snprintf(type, sizeof(type), "0x%x", static_cast<unsigned>(record.type));
        sends.push_back(std::string("raw ") + type + " " + hex(record.bytes));
        break;
      }
      case recording::RecordKind::kMessage:
        if (host::kindOf(record.type) == host::MessageKind::Batch) {
          // A set, so each sensor type gets one feed line however many batches it sent.
          fed.insert(static_cast<uint8_t>(record.type & 0xFFu));
        }
        endNs = std::max(endNs, record.timeNs);
        break;
      case recording::RecordKind::kEnd:
        endNs = std::max(endNs, record.timeNs);
        break;
      default:
        break;
    }
  }
  // Checked before anything is added to source, so a damaged recording leaves no partial lines
  // there.
  if (!reader->problem().empty()) {
    *error = reader->problem();
    return false;
  }
  std::error_code ec;
  // An absolute path lets the feed line work from another working directory; if it cannot be
  // formed, the path as given is used.
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  source->lines.push_back("# from the recording " + path);
  for (const uint8_t type : fed) {
    source->lines.push_back(std::string("sensor ") + host::sensorTypeShortName(type) + " feed " +
                            (ec ? path : absolute) + " stop");
  }
  if (lines.empty()) {
    // Runs on to the latest message or end record, so that what followed the last command is
    // covered: a last send at 1500 and an end at 4000 add "run 2500ns".
    if (endNs > sentAt) {
      sends.push_back("run " + std::to_string(endNs - sentAt) + "ns");
    }
    lines = std::move(sends);
  }
  source->lines.insert(source->lines.end(), lines.begin(), lines.end());
  source->fromRecording = true;
  return true;
}

}  // namespace

bool isCommandLine(const std::string &line) {
  // Skipping "\r" too makes the blank lines of a CRLF file count as blank.
  const size_t first = line.find_first_not_of(" \t\r");
  return first != std::string::npos && line[first] != '#';
}

bool readSessionSource(const std::string &path, SessionSource *source, std::string *error) {
  source->name = path;
  source->lines.clear();
  if (startsAsRecording(path)) {
    return fromRecording(path, source, error);
  }
  std::string why;
  std::unique_ptr<session::ScriptReader> in = session::ScriptReader::open(path, &why);
  if (in == nullptr) {
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  std::string line;
  while (in->next(&line)) {
    source->lines.push_back(line);
  }
  if (!in->error().empty()) {
    *error = "cannot read " + path + ": " + in->error();
    return false;
  }
  return true;
}

}  // namespace orvelt::compare

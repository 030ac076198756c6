// Copyright 2026 The ORVELT Authors.
//
// Fuzzes a recording judged again (orvelt-sim check, orvelt.Recording): the file read frame by
// frame and replayed through a session over the replay link. Any bytes end in a problem that
// is an error of the session, or a replay; never a crash, a hang or an unbounded cost. An
// input whose first byte is odd is the records of one frame: the harness writes the file
// header and the frame around them, checksums right, so that mutations reach the records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../host/recording/format.h"
#include "fuzz_file.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/session.h"

namespace {

namespace format = orvelt::recording::format;

std::vector<uint8_t> wrapped(const uint8_t *records, size_t size) {
  std::vector<uint8_t> file(std::begin(format::kMagic), std::end(format::kMagic));
  format::putU16(file, orvelt::recording::kFormatVersion);
  format::putU16(file, format::kFileHeaderSize);
  format::putU32(file, format::crc32(file.data(), file.size()));
  std::vector<uint8_t> frame(std::begin(format::kFrameSync), std::end(format::kFrameSync));
  format::putU32(frame, static_cast<uint32_t>(size));
  format::putU32(frame, static_cast<uint32_t>(size));
  frame.insert(frame.end(), {format::kStored, 0, 0, 0});
  uint32_t crc = format::crc32(frame.data() + 4, 12);
  crc = format::crc32(records, size, crc);
  format::putU32(frame, crc);
  file.insert(file.end(), frame.begin(), frame.end());
  file.insert(file.end(), records, records + size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace orvelt;
  std::vector<uint8_t> bytes;
  if (size > 0 && (data[0] & 1) != 0) {
    bytes = wrapped(data + 1, size - 1);
  } else {
    bytes.assign(data, data + size);
  }
  const FuzzFile file(bytes.data(), bytes.size());
  std::string error;
  std::unique_ptr<recording::Reader> reader = recording::Reader::open(file.path(), &error);
  if (reader == nullptr) {
    return 0;
  }
  recording::RecordStream records(*reader);
  recording::RecordingInfo info;
  if (!recording::readInfo(records, &info, &error)) {
    return 0;
  }
  auto link = std::make_unique<recording::ReplayLink>(records, info.simulator, info.served);
  recording::ReplayLink &replay = *link;
  session::Session session(std::move(link));
  recording::replayLines(records, replay, session);
  const int status = session.finish();
  if (!reader->problem().empty() && status == 0) {
    std::fprintf(stderr, "*** recording check failed: a recording with a problem passed\n");
    std::abort();
  }
  return 0;
}

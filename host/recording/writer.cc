// Copyright 2026 The ORVELT Authors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/output_file.h"

namespace orvelt::recording {

// Writes a recording as a file header followed by checksummed frames. Records gather in frame_
// until it reaches kFrameTarget, when flush() packs them and hands the frame to writeAll().
// close() adds the end record and sends what remains. A failure is kept in error_ and told to
// onFailure_; from then on flush() drops what it is given.
std::unique_ptr<Writer> Writer::create(const std::string &path, std::string *error) {
  std::string why;
  const int fd = session::openOutputFile(path, &why);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + why;
    return nullptr;
  }
  std::unique_ptr<Writer> writer(new Writer(fd, path));
  std::vector<uint8_t> header(std::begin(format::kMagic), std::end(format::kMagic));
  format::putU16(header, kFormatVersion);
  format::putU16(header, format::kFileHeaderSize);
  // Covers the magic, version and header size, so it has to be appended after them.
  format::putU32(header, format::crc32(header.data(), header.size()));
  writer->writeAll(header.data(), header.size());  // a failure shows as failed()
  return writer;
}

Writer::Writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  // The size is tested after a record is appended, so a frame may pass its target; the extra bytes
  // take that overshoot without reallocating.
  frame_.reserve(format::kFrameTarget + 4096);
}

Writer::~Writer() {
  // Still open only when close() was not called: gathered records are written, but without an end
  // record.
  if (fd_ >= 0) {
    flush();
    ::close(fd_);
  }
}

void Writer::add(const Record &record) {
  format::appendRecord(frame_, record);
  if (frame_.size() >= format::kFrameTarget) {
    flush();
  }
}

void Writer::addMessage(const session::HostMessage &message) {
  format::appendMessage(frame_, message.receiveTimeNs, message.type, message.data, message.size);
  if (frame_.size() >= format::kFrameTarget) {
    flush();
  }
}

bool Writer::flush() {
  if (frame_.empty() || failed()) {
    frame_.clear();
    return !failed();
  }
  const bool packed = format::compress(frame_, &packed_);
  const std::vector<uint8_t> &stored = packed ? packed_ : frame_;
  std::vector<uint8_t> header(std::begin(format::kFrameSync), std::end(format::kFrameSync));
  format::putU32(header, static_cast<uint32_t>(stored.size()));
  format::putU32(header, static_cast<uint32_t>(frame_.size()));
  header.push_back(packed ? format::kZstd : format::kStored);
  header.insert(header.end(), 3, 0);
  // Starts at byte 4; the second call continues this sum over the stored bytes, so one checksum
  // covers both.
  uint32_t crc = format::crc32(header.data() + 4, header.size() - 4);
  crc = format::crc32(stored.data(), stored.size(), crc);
  format::putU32(header, crc);
  // One write for the frame, so that a crash leaves at most the last frame torn.
  header.insert(header.end(), stored.begin(), stored.end());
  // Only now may frame_ be emptied: stored refers to it when the frame was not packed.
  frame_.clear();
  return writeAll(header.data(), header.size());
}

bool Writer::close(uint64_t timeNs) {
  if (fd_ < 0) {
    return !failed();
  }
  Record end;
  end.kind = RecordKind::kEnd;
  end.timeNs = timeNs;
  format::appendRecord(frame_, end);
  flush();
  // An earlier write error is kept rather than replaced by this one.
  if (::close(fd_) != 0 && !failed()) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    if (onFailure_) onFailure_(error_);
  }
  fd_ = -1;
  return !failed();
}

bool Writer::writeAll(const uint8_t *data, size_t size) {
  while (size > 0) {
    // May take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error_ = "cannot write " + path_ + " at offset " + std::to_string(offset_) + ": " +
               (n < 0 ? std::strerror(errno) : "nothing written");
      if (onFailure_) onFailure_(error_);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace orvelt::recording

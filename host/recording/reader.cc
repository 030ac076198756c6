// Copyright 2026 The ORVELT Authors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format.h"
#include "orvelt_recording/recording.h"

namespace orvelt::recording {

// Reads a recording file from front to back and hands out its records one at a time. open() checks
// the file header and leaves the file at the first frame, or returns null with *error set. next()
// then cuts records out of frame_ at position_, and calls readFrame() for another frame once the
// current one is used up. A failure after opening goes through fail(), which keeps the reason and
// stops the reader for good, while an end record stops it with complete_ set.
std::unique_ptr<Reader> Reader::open(const std::string &path, std::string *error) {
  // Without blocking (a FIFO would wait for a writer forever), and a regular file only: a
  // reader seeks, and a pipe's bytes read past would be lost.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  std::string why;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  }
  // fdopen() takes over the descriptor when it succeeds. When it fails, or is not reached because
  // a reason is already known, the descriptor still has to be closed here.
  std::FILE *file = why.empty() ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    if (why.empty()) {
      why = std::strerror(errno);
    }
    if (fd >= 0) {
      ::close(fd);
    }
    *error = "cannot read " + path + ": " + why;
    return nullptr;
  }
  // From here on the reader owns the file, so each early return below closes it through the
  // destructor.
  std::unique_ptr<Reader> reader(new Reader(file, path));
  uint8_t header[format::kFileHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, file);
  // Judged before the length: a short file of another kind is named as no recording, while one
  // that has the magic but ends inside the header is named as truncated.
  const bool magic = got >= sizeof format::kMagic &&
                     std::memcmp(header, format::kMagic, sizeof format::kMagic) == 0;
  if (!magic) {
    *error = path + ": not an ORVELT recording (no recording header at offset 0)";
    return nullptr;
  }
  if (got < sizeof header) {
    *error =
        path + ": truncated at offset " + std::to_string(got) + ": the file header is cut short";
    return nullptr;
  }
  // The checksum at byte 12 covers the 12 bytes before it, so the version at 8 and the header size
  // at 10 are read after it has matched.
  if (format::crc32(header, 12) != format::getU32(header + 12)) {
    *error = path + ": corrupt at offset 0: the file header's checksum does not match";
    return nullptr;
  }
  const uint16_t version = format::getU16(header + 8);
  if (version > kFormatVersion) {
    *error = path + ": format version " + std::to_string(version) +
             " is newer than this tool reads (" + std::to_string(kFormatVersion) +
             "): a newer orvelt-sim made it";
    return nullptr;
  }
  // The header may be longer than the part known here: with a size of 64, the seek passes over the
  // extra bytes and the first frame is looked for at offset 64.
  const uint16_t headerSize = format::getU16(header + 10);
  if (version == 0 || headerSize < format::kFileHeaderSize ||
      std::fseek(file, headerSize, SEEK_SET) != 0) {
    *error = path + ": corrupt at offset 8: version " + std::to_string(version) + ", header size " +
             std::to_string(headerSize);
    return nullptr;
  }
  reader->offset_ = headerSize;
  return reader;
}

Reader::Reader(std::FILE *file, std::string path) : file_(file), path_(std::move(path)) {}

Reader::~Reader() { std::fclose(file_); }

// The text starts with the path and a colon, which replayLines() cuts off again by length: keep
// the two in step.
void Reader::fail(uint64_t offset, const char *what, const std::string &why) {
  problem_ = path_ + ": " + what + " at offset " + std::to_string(offset) + ": " + why;
  stopped_ = true;
}

// Replaces frame_ with the next frame's raw bytes. The offsets move on only at the end, after each
// check has passed.
bool Reader::readFrame() {
  const uint64_t start = offset_;
  uint8_t header[format::kFrameHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, file_);
  // Nothing at all is left, so the frame before was whole. A finished recording does not get here,
  // since next() stops at its end record.
  if (got == 0 && std::feof(file_)) {
    fail(start, "truncated",
         "the recording ends without its end record (the tool stopped or "
         "the file was cut)");
    return false;
  }
  if (got < sizeof header) {
    fail(start, "truncated",
         "a frame's header is cut short (" + std::to_string(got) + " of " +
             std::to_string(sizeof header) + " bytes)");
    return false;
  }
  if (std::memcmp(header, format::kFrameSync, sizeof format::kFrameSync) != 0) {
    fail(start, "corrupt", "no frame starts here");
    return false;
  }
  const uint32_t storedSize = format::getU32(header + 4);
  const uint32_t rawSize = format::getU32(header + 8);
  const uint8_t codec = header[12];
  // The sizes are held to the limit before anything is allocated from them. Bytes stored as they
  // are must also agree on both sizes: stored 100 with raw 120 is refused.
  if (storedSize > format::kFrameLimit || rawSize > format::kFrameLimit || codec > format::kZstd ||
      (codec == format::kStored && storedSize != rawSize)) {
    fail(start, "corrupt",
         "a frame header that no writer makes (stored " + std::to_string(storedSize) + ", raw " +
             std::to_string(rawSize) + " bytes, codec " + std::to_string(codec) + ")");
    return false;
  }
  std::vector<uint8_t> stored(storedSize);
  const size_t body = std::fread(stored.data(), 1, storedSize, file_);
  if (body < storedSize) {
    fail(start, "truncated",
         "the last frame is cut short (" + std::to_string(body) + " of " +
             std::to_string(storedSize) + " bytes)");
    return false;
  }
  // One checksum runs over header bytes 4 to 15 and goes on over the body as stored. It is
  // compared before decompressing, so damaged bytes do not reach the decompressor.
  uint32_t crc = format::crc32(header + 4, 12);
  crc = format::crc32(stored.data(), stored.size(), crc);
  if (crc != format::getU32(header + 16)) {
    fail(start, "corrupt", "the frame's checksum does not match");
    return false;
  }
  if (codec == format::kZstd) {
    const char *why = "";
    if (!format::decompress(stored.data(), stored.size(), rawSize, &frame_, &why)) {
      fail(start, "corrupt", why);
      return false;
    }
  } else {
    frame_ = std::move(stored);
  }
  // Kept for errors in records: their positions lie in the raw bytes, which may have been
  // decompressed, so the frame's place in the file is what can be named.
  frameStart_ = start;
  offset_ = start + sizeof header + storedSize;
  position_ = 0;
  return true;
}

bool Reader::next(Record *record) {
  while (!stopped_) {
    // Looping back, rather than parsing at once, lets a frame with no bytes lead on to the next
    // one.
    if (position_ == frame_.size()) {
      if (!readFrame()) {
        return false;
      }
      continue;
    }
    if (frame_.size() - position_ < format::kRecordHeaderSize) {
      fail(frameStart_, "corrupt", "a record's header runs past its frame");
      return false;
    }
    const uint8_t kind = frame_[position_];
    const uint32_t size = format::getU32(frame_.data() + position_ + 1);
    const size_t body = position_ + format::kRecordHeaderSize;
    // Compares with what is left instead of adding, so that a huge size cannot wrap. With a body
    // at 20 in a frame of 50, a size of 30 fits and 31 fails.
    if (frame_.size() - body < size) {
      fail(frameStart_, "corrupt", "a record runs past its frame");
      return false;
    }
    // Moved before the kind is looked at, so that a skipped record is passed too.
    position_ = body + size;
    if (kind == 0 || kind > static_cast<uint8_t>(kLastKind)) {
      continue;  // a kind a newer tool adds within this version: skipped
    }
    if (!format::parseRecord(static_cast<RecordKind>(kind), frame_.data() + body, size, record)) {
      fail(frameStart_, "corrupt",
           "a record of kind " + std::to_string(kind) + " does not hold its fields");
      return false;
    }
    // The end record itself is still handed out; the call after it returns false.
    if (record->kind == RecordKind::kEnd) {
      complete_ = true;
      stopped_ = true;
    }
    return true;
  }
  return false;
}

}  // namespace orvelt::recording

// Copyright 2026 The ORVELT Authors.
//
// CSV output: one file per sensor that delivered samples, a row per sample with its time, the
// time the host received it and the index of its batch among the sensor's batches (as the
// Python samples have it), then its values by payload kind. Every write is
// checked: a file that cannot be opened or written is reported when it shows (rows are pushed
// out 64 KiB at a time, and at the end), and at the end with the number of rows it lost, so
// that no row goes missing without a word.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "orvelt_outputs/renderers.h"
#include "orvelt_session/output_file.h"
#include "text.h"

namespace orvelt::session {

struct CsvWriter::File {
  std::string path;
  int fd = -1;
  bool failed = false;  //!< reported; nothing more is written to it
  bool closed = false;
  uint64_t rows = 0;     //!< rows meant for it
  uint64_t batches = 0;  //!< batches of its sensor so far: the next one's index
  uint64_t lines = 0;    //!< whole lines in the file, the header's included
  std::string pending;   //!< whole lines not yet written; pushed out kFlushBytes at a time
  uint64_t pendingLines = 0;
  off_t size = 0;  //!< bytes in the file
  //! The data rows the file holds whole: a row cut short by a failed write is not one.
  uint64_t rowsInFile() const { return lines > 0 ? lines - 1 : 0; }
};

namespace {

std::string reason(int error) { return std::strerror(error); }

// Rows are pushed out in blocks of about this many bytes: a write per batch was a system call
// per sample at one reading an event.
constexpr size_t kFlushBytes = 64 * 1024;

// A row at most: three integers of up to 20 digits, three floats of up to 15 characters
// ("-1.17549435e-38"), separators.
constexpr size_t kRowBytes = 3 * 21 + 3 * 16 + 4;

// A number and a separator written in place: an integer's digits (std::to_chars), a value as
// %.9g, which reads back as the float it is (text::writeFloat9: no formatter a value).
char *put(char *at, uint64_t v, char after) {
  at = std::to_chars(at, at + 20, v).ptr;
  *at = after;
  return at + 1;
}

char *put(char *at, float v, char after) {
  at = text::writeFloat9(at, v);
  *at = after;
  return at + 1;
}

}  // namespace

CsvWriter::CsvWriter(std::string dir, ErrorSink onError)
    : dir_(std::move(dir)), onError_(std::move(onError)) {}

CsvWriter::~CsvWriter() {
  for (auto &[name, f] : files_) {
    close(*f);
  }
}

bool CsvWriter::open(std::string *error) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    *error = "cannot create " + dir_ + ": " + ec.message();
    return false;
  }
  return true;
}

namespace {

using protocol::PayloadKind;

// The columns by payload kind: x, y, z; the one value (a byte reading as near: 1 or 0); none.
std::string header(const BatchEvent &e) {
  switch (e.payload) {
    case PayloadKind::kThreeAxis:
      return "time_ns,recv_ns,batch,x,y,z\n";
    case PayloadKind::kFloat:
    case PayloadKind::kByte:
      return std::string("time_ns,recv_ns,batch,") + text::valueName(e.sensorType) + "\n";
    case PayloadKind::kOccurrence:
      break;
  }
  return "time_ns,recv_ns,batch\n";
}

}  // namespace

CsvWriter::File &CsvWriter::file(const BatchEvent &e) {
  if (File *known = byType_[e.sensorType]) {
    return *known;
  }
  const std::string &sensorName = e.sensorName;
  auto [it, added] = files_.try_emplace(sensorName);
  if (added) {
    it->second = std::make_unique<File>();
    File &f = *it->second;
    f.path = dir_ + "/" + sensorName + ".csv";
    f.pending.reserve(2 * kFlushBytes);
    std::string why;
    f.fd = openOutputFile(f.path, &why);
    if (f.fd < 0) {
      f.failed = true;
      onError_(f.path, "cannot open the CSV file: " + why);
    } else {
      const std::string h = header(e);
      write(f, h.data(), h.size(), 0, 1);
    }
  }
  byType_[e.sensorType] = it->second.get();
  return *it->second;
}

void CsvWriter::write(File &f, const char *rows, size_t bytes, uint64_t count, uint64_t lines) {
  f.rows += count;
  if (f.failed) {
    return;
  }
  f.pending.append(rows, bytes);
  f.pendingLines += lines;
  if (f.pending.size() >= kFlushBytes) {
    flush(f);
  }
}

// Writes what is pending. A write that fails part way (a full disk) leaves a row cut short at
// the end: it is cut off, so that the file holds whole rows only, and those are the ones
// counted as written.
void CsvWriter::flush(File &f) {
  if (f.failed || f.pending.empty()) {
    return;
  }
  size_t done = 0;
  int error = 0;
  while (done < f.pending.size()) {
    const ssize_t n = ::write(f.fd, f.pending.data() + done, f.pending.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? EIO : errno;
      break;
    }
  }
  const auto written = f.pending.begin() + static_cast<std::ptrdiff_t>(done);
  f.size += static_cast<off_t>(done);
  if (error == 0) {
    f.lines += f.pendingLines;  // all of them: no need to count
    f.pendingLines = 0;
    f.pending.clear();
    return;
  }
  f.lines += static_cast<uint64_t>(std::count(f.pending.begin(), written, '\n'));
  const size_t lastNewline = f.pending.rfind('\n', done == 0 ? 0 : done - 1);
  const size_t torn = done == 0                          ? 0
                      : lastNewline == std::string::npos ? done
                                                         : done - lastNewline - 1;
  std::string detail = "; later rows are not written";
  if (torn > 0) {
    if (::ftruncate(f.fd, f.size - static_cast<off_t>(torn)) == 0) {
      f.size -= static_cast<off_t>(torn);
    } else {
      detail += "; its last row is cut short";
    }
  }
  f.pending.clear();
  f.failed = true;
  onError_(f.path, "cannot write: " + reason(error) + detail);
}

void CsvWriter::close(File &f) {
  if (f.closed) {
    return;
  }
  f.closed = true;
  if (f.fd >= 0) {
    flush(f);
    if (::close(f.fd) != 0 && !f.failed) {
      f.failed = true;
      onError_(f.path, "cannot close the CSV file: " + reason(errno));
    }
    f.fd = -1;
  }
  if (f.rowsInFile() < f.rows) {
    onError_(f.path, std::to_string(f.rows - f.rowsInFile()) + " of " + std::to_string(f.rows) +
                         " rows not written");
  }
}

void CsvWriter::onBatch(const BatchEvent &e) {
  File &f = file(e);
  const uint64_t batch = f.batches++;
  const size_t n = e.sampleTimes.size();
  if (rows_.size() < n * kRowBytes) {
    rows_.resize(n * kRowBytes);  // keeps its storage from batch to batch
  }
  char *at = rows_.data();
  for (size_t i = 0; i < n; ++i) {
    const vrx_sens_sample_s_v01 &s = e.record->samples[i];
    at = put(at, e.sampleTimes[i], ',');
    at = put(at, e.timeNs, ',');
    at = put(at, batch, e.payload == PayloadKind::kOccurrence ? '\n' : ',');
    switch (e.payload) {
      case PayloadKind::kThreeAxis:
        at = put(at, s.x, ',');
        at = put(at, s.y, ',');
        at = put(at, s.z, '\n');
        break;
      case PayloadKind::kFloat:
        at = put(at, s.x, '\n');
        break;
      case PayloadKind::kByte:  // bit 0 of the byte: 1.0 near, 0.0 far
        *at++ = s.x != 0.0f ? '1' : '0';
        *at++ = '\n';
        break;
      case PayloadKind::kOccurrence:
        break;
    }
  }
  write(f, rows_.data(), static_cast<size_t>(at - rows_.data()), n, n);
}

void CsvWriter::onEnd() {
  for (auto &[name, f] : files_) {
    close(*f);
  }
}

void CsvWriter::onSummary(const SummaryEvent &e) {
  if (!e.final) {
    return;
  }
  for (auto &[name, f] : files_) {
    close(*f);  // only sensors that delivered have a file
  }
}

}  // namespace orvelt::session

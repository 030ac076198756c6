// Copyright 2026 The ORVELT Authors.
//
// CSV output: one file per sensor that delivered samples, a row per sample with its time and
// the time the host received it, then its values by payload kind. Every write is
// checked: a file that cannot be opened or written is reported when it shows (rows are pushed
// out 64 KiB at a time, and at the end), and at the end with the number of rows it lost, so
// that no row goes missing without a word.
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "orvelt_session/renderers.h"
#include "text.h"

namespace orvelt::session {

struct CsvWriter::File {
  std::string path;
  std::ofstream out;
  bool failed = false;  //!< reported; nothing more is written to it
  bool closed = false;
  uint64_t rows = 0;           //!< rows meant for it
  uint64_t lost = 0;           //!< of those, rows not written
  uint64_t unflushedRows = 0;  //!< rows given to the stream since it was last pushed out
  size_t unflushedBytes = 0;
  std::unique_ptr<char[]> buffer;  //!< the stream's, as large as a push: one write each
};

namespace {

// Why the last operation on a stream failed, as the system said.
std::string reason(int error) {
  return error != 0 ? std::strerror(error) : std::string("write failed");
}

// Rows are pushed out in blocks of about this many bytes: a flush per batch was a system call
// per sample at one reading an event.
constexpr size_t kFlushBytes = 64 * 1024;

// Appends a number and a separator; a value as %.9g, which reads back as the float it is.
void put(std::string &row, uint64_t v, char after) {
  text::appendInteger(row, v);
  row += after;
}

void put(std::string &row, float v, char after) {
  text::appendGeneral(row, static_cast<double>(v), 9);
  row += after;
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
      return "time_ns,recv_ns,x,y,z\n";
    case PayloadKind::kFloat:
    case PayloadKind::kByte:
      return std::string("time_ns,recv_ns,") + text::valueName(e.sensorType) + "\n";
    case PayloadKind::kOccurrence:
      break;
  }
  return "time_ns,recv_ns\n";
}

}  // namespace

CsvWriter::File &CsvWriter::file(const BatchEvent &e) {
  const std::string &sensorName = e.sensorName;
  auto [it, added] = files_.try_emplace(sensorName);
  if (added) {
    it->second = std::make_unique<File>();
    File &f = *it->second;
    f.path = dir_ + "/" + sensorName + ".csv";
    f.buffer = std::make_unique<char[]>(kFlushBytes);
    f.out.rdbuf()->pubsetbuf(f.buffer.get(), kFlushBytes);
    errno = 0;
    f.out.open(f.path);
    if (!f.out) {
      f.failed = true;
      onError_(f.path, "cannot open the CSV file: " + reason(errno));
    } else {
      write(f, header(e), 0);
    }
  }
  return *it->second;
}

// Writes rows (count of them) and pushes them out, so that a failure is seen at the batch
// that meets it.
void CsvWriter::write(File &f, const std::string &rows, uint64_t count) {
  f.rows += count;
  if (f.failed) {
    f.lost += count;
    return;
  }
  errno = 0;
  f.out << rows;
  f.unflushedRows += count;
  f.unflushedBytes += rows.size();
  if (f.unflushedBytes >= kFlushBytes) {
    flush(f);
  } else if (!f.out) {
    failed(f);
  }
}

void CsvWriter::flush(File &f) {
  if (f.failed) {
    return;
  }
  f.out.flush();
  if (!f.out) {
    failed(f);
    return;
  }
  f.unflushedRows = 0;
  f.unflushedBytes = 0;
}

// The rows not yet pushed out are lost with the stream.
void CsvWriter::failed(File &f) {
  f.failed = true;
  f.lost += f.unflushedRows;
  onError_(f.path, "cannot write: " + reason(errno) + "; later rows are not written");
}

void CsvWriter::close(File &f) {
  if (f.closed) {
    return;
  }
  f.closed = true;
  if (f.out.is_open()) {
    errno = 0;
    flush(f);
    errno = 0;
    f.out.close();
    if (!f.out && !f.failed) {
      f.failed = true;
      onError_(f.path, "cannot close the CSV file: " + reason(errno));
    }
  }
  if (f.lost > 0) {
    onError_(f.path,
             std::to_string(f.lost) + " of " + std::to_string(f.rows) + " rows not written");
  }
}

void CsvWriter::onBatch(const BatchEvent &e) {
  std::string &rows = rows_;  // keeps its storage from batch to batch
  rows.clear();
  for (size_t i = 0; i < e.sampleTimes.size(); ++i) {
    const vrx_sens_sample_s_v01 &s = e.record->samples[i];
    put(rows, e.sampleTimes[i], ',');
    put(rows, e.timeNs, e.payload == PayloadKind::kOccurrence ? '\n' : ',');
    switch (e.payload) {
      case PayloadKind::kThreeAxis:
        put(rows, s.x, ',');
        put(rows, s.y, ',');
        put(rows, s.z, '\n');
        break;
      case PayloadKind::kFloat:
        put(rows, s.x, '\n');
        break;
      case PayloadKind::kByte:  // bit 0 of the byte: 1.0 near, 0.0 far
        rows += s.x != 0.0f ? "1\n" : "0\n";
        break;
      case PayloadKind::kOccurrence:
        break;
    }
  }
  write(file(e), rows, e.sampleTimes.size());
}

void CsvWriter::onEnd() {
  for (auto &[name, f] : files_) {
    close(*f);
  }
}

void CsvWriter::onSummary(const SummaryEvent &) {
  for (auto &[name, f] : files_) {
    close(*f);  // only sensors that delivered have a file
  }
}

}  // namespace orvelt::session

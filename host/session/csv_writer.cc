// Copyright 2026 The ORVELT Authors.
//
// CSV output: one file per sensor that delivered samples, a row per sample with its time and
// the time the host received it, then its values by payload kind. Every write is
// checked: a file that cannot be opened or written is reported at once, and at the end with
// the number of rows it lost, so that no row goes missing without a word.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "orvelt_session/renderers.h"
#include "text.h"

namespace orvelt::session {

struct CsvWriter::File {
  std::string path;
  std::ofstream out;
  bool failed = false;  //!< reported; nothing more is written to it
  bool closed = false;
  uint64_t rows = 0;  //!< rows meant for it
  uint64_t lost = 0;  //!< of those, rows not written
};

namespace {

// Why the last operation on a stream failed, as the system said.
std::string reason(int error) {
  return error != 0 ? std::strerror(error) : std::string("write failed");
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

enum class Columns { kThreeAxis, kOneValue, kNone };

Columns columnsOf(const BatchEvent &e) {
  if (e.occurrence) {
    return Columns::kNone;
  }
  return e.record->numAxis == NUM_AXIS_THREE_V01 ? Columns::kThreeAxis : Columns::kOneValue;
}

std::string header(const BatchEvent &e) {
  switch (columnsOf(e)) {
    case Columns::kThreeAxis:
      return "time_ns,recv_ns,x,y,z\n";
    case Columns::kOneValue:
      return std::string("time_ns,recv_ns,") + text::valueName(e.sensorType) + "\n";
    case Columns::kNone:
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
  f.out.flush();
  if (!f.out) {
    f.failed = true;
    f.lost += count;
    onError_(f.path, "cannot write: " + reason(errno) + "; later rows are not written");
  }
}

void CsvWriter::close(File &f) {
  if (f.closed) {
    return;
  }
  f.closed = true;
  if (f.out.is_open()) {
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
  const Columns columns = columnsOf(e);
  const bool near = e.sensorType == SENS_TYPE_PROX_V01;
  std::string rows;
  for (size_t i = 0; i < e.sampleTimes.size(); ++i) {
    const uint64_t t = e.sampleTimes[i];
    char row[128];
    const vrx_sens_sample_s_v01 &s = e.record->samples[i];
    switch (columns) {
      case Columns::kThreeAxis:
        std::snprintf(row, sizeof(row), "%" PRIu64 ",%" PRIu64 ",%.9g,%.9g,%.9g\n", t, e.timeNs,
                      static_cast<double>(s.x), static_cast<double>(s.y), static_cast<double>(s.z));
        break;
      case Columns::kOneValue:
        if (near) {
          std::snprintf(row, sizeof(row), "%" PRIu64 ",%" PRIu64 ",%d\n", t, e.timeNs,
                        s.x != 0.0f ? 1 : 0);
        } else {
          std::snprintf(row, sizeof(row), "%" PRIu64 ",%" PRIu64 ",%.9g\n", t, e.timeNs,
                        static_cast<double>(s.x));
        }
        break;
      case Columns::kNone:
        std::snprintf(row, sizeof(row), "%" PRIu64 ",%" PRIu64 "\n", t, e.timeNs);
        break;
    }
    rows += row;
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

// Copyright 2026 The ORVELT Authors.
//
// The readings of one sensor from a file, for a simulated sensor to be fed with: the batches of
// a recording, or the rows of one of the tool's CSV files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "format.h"
#include "orvelt_host/protocol.h"
#include "orvelt_recording/recording.h"

namespace orvelt::recording {
namespace {

bool fromRecording(const std::string &path, uint8_t sensorType, std::vector<FeedSample> *samples,
                   std::string *error) {
  auto reader = Reader::open(path, error);
  if (reader == nullptr) {
    return false;
  }
  const uint32_t batchType = 0x100u | sensorType;
  Record record;
  std::vector<uint64_t> times;
  while (reader->next(&record)) {
    if (record.kind != RecordKind::kMessage || record.type != batchType) {
      continue;
    }
    const auto batch = host::decodeBatch(record.type, record.bytes.data(), record.bytes.size());
    if (!batch) {
      continue;  // judged as malformed when the recording is checked; no readings here
    }
    host::sampleTimesInto(batch.record, &times);
    for (size_t k = 0; k < times.size(); ++k) {
      const auto &s = batch.record.samples[k];
      samples->push_back({times[k], {s.x, s.y, s.z}});
    }
  }
  if (!reader->problem().empty()) {
    *error = reader->problem();
    return false;
  }
  return true;
}

// The cells of a CSV line, an empty one after a trailing comma too.
std::vector<std::string> splitCells(const std::string &line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    cells.push_back(line.substr(start, comma - start));
  }
  cells.push_back(line.substr(start));
  return cells;
}

// A CSV row of the tool's is far shorter than this: a longer one is no row (a file of zeros,
// a binary), and is not read whole.
constexpr size_t kMaxRow = 4096;

// The cell as the message quotes it: bytes that are not printable escaped.
std::string quoted(const std::string &cell) {
  std::string out;
  for (const char c : cell) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", u);
      out += text;
    } else {
      out += c;
    }
  }
  return out;
}

// A file's rows, a bounded line at a time, from a descriptor of a regular file.
class Rows {
 public:
  explicit Rows(int fd) : fd_(fd) {}
  //! The next row without its line end; false at the end, or with *why set when the file
  //! cannot be read or the row is longer than kMaxRow.
  bool next(std::string *row, std::string *why) {
    row->clear();
    for (;;) {
      const size_t newline = buffer_.find('\n', start_);
      if (newline != std::string::npos) {
        row->assign(buffer_, start_, newline - start_);
        start_ = newline + 1;
        break;
      }
      if (buffer_.size() - start_ > kMaxRow) {
        *why = "longer than " + std::to_string(kMaxRow) + " bytes";
        return false;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      char chunk[16384];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        *why = std::strerror(errno);
        return false;
      }
      if (n == 0) {
        if (buffer_.empty()) {
          return false;
        }
        row->swap(buffer_);  // the last row, without a line end
        buffer_.clear();
        break;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    if (row->size() > kMaxRow) {
      *why = "longer than " + std::to_string(kMaxRow) + " bytes";
      return false;
    }
    if (!row->empty() && row->back() == '\r') row->pop_back();
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
};

// A time in ns: digits alone, the whole cell (no sign, no space, nothing after a NUL).
bool parseTime(const std::string &cell, uint64_t *out) {
  const char *end = cell.data() + cell.size();
  const auto [ptr, ec] = std::from_chars(cell.data(), end, *out);
  return !cell.empty() && ec == std::errc() && ptr == end;
}

// A value: a decimal of a float's range, or nan and inf (which the checks count apart); the
// whole cell. Read as a double, so that a float's smallest values (9.9999461e-41, as --csv
// writes them) come back whole.
bool parseValue(const std::string &cell, float *out) {
  const char *end = cell.data() + cell.size();
  double v = 0;
  const auto [ptr, ec] = std::from_chars(cell.data(), end, v);
  if (cell.empty() || ec != std::errc() || ptr != end ||
      (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())) {
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

bool fromCsv(const std::string &path, int fd, std::vector<FeedSample> *samples,
             std::string *error) {
  Rows rows(fd);
  std::string line;
  std::string why;
  if (!rows.next(&line, &why) && !why.empty()) {
    *error = path + ":1: " + why;
    return false;
  }
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
    line.erase(0, 3);  // a UTF-8 byte-order mark, as a spreadsheet writes one
  }
  const std::vector<std::string> columns = splitCells(line);
  if (columns.empty() || columns[0] != "time_ns") {
    *error = path +
             ":1: not a recording, nor a CSV file of orvelt-sim's (its first column is "
             "time_ns)";
    return false;
  }
  // Value columns are those after time_ns and the receive time and batch index that --csv
  // writes (files written before the batch column have recv_ns only), at most three.
  size_t firstValue = 1;
  if (firstValue < columns.size() && columns[firstValue] == "recv_ns") ++firstValue;
  if (firstValue < columns.size() && columns[firstValue] == "batch") ++firstValue;
  if (columns.size() - firstValue > 3) {
    *error = path + ":1: " + std::to_string(columns.size() - firstValue) +
             " value columns; a reading has at most 3";
    return false;
  }
  if (columns.size() == firstValue) {
    *error = path + ":1: no value columns after " + columns.back();
    return false;
  }
  size_t row = 2;
  for (; rows.next(&line, &why); ++row) {
    const std::vector<std::string> cells = splitCells(line);
    if (cells.size() != columns.size()) {
      *error = path + ":" + std::to_string(row) + ": " + std::to_string(cells.size()) +
               " columns, the header has " + std::to_string(columns.size());
      return false;
    }
    FeedSample sample{};
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0 && c < firstValue) continue;  // recv_ns, batch
      const bool ok = c == 0 ? parseTime(cells[c], &sample.timeNs)
                             : parseValue(cells[c], &sample.values[c - firstValue]);
      if (!ok) {
        *error = path + ":" + std::to_string(row) + ": column " + quoted(columns[c]) + ": '" +
                 quoted(cells[c]) + "' is not " + (c == 0 ? "a time in ns" : "a number");
        return false;
      }
    }
    samples->push_back(sample);
  }
  if (!why.empty()) {
    *error = path + ":" + std::to_string(row) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

bool readFeed(const std::string &path, uint8_t sensorType, std::vector<FeedSample> *samples,
              std::string *error) {
  samples->clear();
  // Opened once, without blocking (a FIFO would wait for a writer forever), a regular file only
  // (a device such as /dev/zero has no end).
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
  char magic[sizeof format::kMagic] = {};
  const bool recording = why.empty() && ::pread(fd, magic, sizeof magic, 0) == sizeof magic &&
                         std::memcmp(magic, format::kMagic, sizeof magic) == 0;
  bool read = false;
  if (!why.empty()) {
    *error = "cannot read " + path + ": " + why;
  } else if (recording) {
    read = fromRecording(path, sensorType, samples, error);
  } else {
    read = fromCsv(path, fd, samples, error);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  if (!read) {
    return false;
  }
  if (samples->empty()) {
    *error = path + " holds no readings of sensor type " + std::to_string(sensorType);
    return false;
  }
  // Times from the first sample's on; they must not go back.
  const uint64_t first = samples->front().timeNs;
  for (size_t i = 0; i < samples->size(); ++i) {
    FeedSample &s = (*samples)[i];
    if (s.timeNs < first || (i > 0 && s.timeNs - first <= (*samples)[i - 1].timeNs)) {
      *error = path + ": reading " + std::to_string(i + 1) + " is not after the one before it";
      return false;
    }
    s.timeNs -= first;
  }
  return true;
}

}  // namespace orvelt::recording

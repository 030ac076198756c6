// Copyright 2026 The ORVELT Authors.
//
// The readings of one sensor from a file, for a simulated sensor to be fed with: the batches of
// a recording, or the rows of one of the tool's CSV files.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

bool fromCsv(const std::string &path, std::vector<FeedSample> *samples, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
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
  for (size_t row = 2; std::getline(in, line); ++row) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> cells = splitCells(line);
    if (cells.size() != columns.size()) {
      *error = path + ":" + std::to_string(row) + ": " + std::to_string(cells.size()) +
               " columns, the header has " + std::to_string(columns.size());
      return false;
    }
    FeedSample sample{};
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0 && c < firstValue) continue;  // recv_ns, batch
      const char *text = cells[c].c_str();
      char *end = nullptr;
      errno = 0;
      bool ok = !cells[c].empty();
      if (c == 0) {
        sample.timeNs = std::strtoull(text, &end, 10);
        ok = ok && cells[c][0] != '-';
      } else {
        sample.values[c - firstValue] = std::strtof(text, &end);
      }
      if (!ok || errno != 0 || *end != '\0') {
        *error = path + ":" + std::to_string(row) + ": column " + columns[c] + ": '" + cells[c] +
                 "' is not " + (c == 0 ? "a time in ns" : "a number");
        return false;
      }
    }
    samples->push_back(sample);
  }
  return true;
}

}  // namespace

bool readFeed(const std::string &path, uint8_t sensorType, std::vector<FeedSample> *samples,
              std::string *error) {
  samples->clear();
  char magic[sizeof format::kMagic] = {};
  std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
  const bool recording = std::memcmp(magic, format::kMagic, sizeof magic) == 0;
  if (!(recording ? fromRecording(path, sensorType, samples, error)
                  : fromCsv(path, samples, error))) {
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

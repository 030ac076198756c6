// Copyright 2026 The ORVELT Authors.
//
// CSV output: one file per sensor, a row per sample at its absolute time.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "orvelt_session/renderers.h"

namespace orvelt::session {

CsvWriter::CsvWriter(std::string dir, ErrorSink onError)
    : dir_(std::move(dir)), onError_(std::move(onError)) {}

CsvWriter::~CsvWriter() = default;

bool CsvWriter::open(std::string *error) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    *error = "cannot create " + dir_ + ": " + ec.message();
    return false;
  }
  return true;
}

std::ostream *CsvWriter::file(const std::string &sensorName) {
  auto [it, added] = files_.try_emplace(sensorName);
  if (added) {
    const std::string path = dir_ + "/" + sensorName + ".csv";
    auto out = std::make_unique<std::ofstream>(path);
    if (!*out) {
      onError_(path, "cannot write the CSV file");
    } else {
      *out << "time_ns,x,y,z\n";
      it->second = std::move(out);
    }
  }
  return it->second.get();
}

void CsvWriter::onBatch(const BatchEvent &e) {
  std::ostream *out = file(e.sensorName);
  if (out == nullptr) {
    return;
  }
  for (size_t i = 0; i < e.sampleTimes.size(); ++i) {
    const uint64_t t = e.sampleTimes[i];
    if (e.occurrence) {
      *out << t << ",,,\n";
    } else {
      const vrx_sens_sample_s_v01 &s = e.record->samples[i];
      char row[96];
      std::snprintf(row, sizeof(row), "%" PRIu64 ",%.9g,%.9g,%.9g\n", t, s.x, s.y, s.z);
      *out << row;
    }
  }
}

void CsvWriter::onSummary(const SummaryEvent &e) {
  for (const SensorReport &r : e.sensors) {
    file(r.name);  // every sensor of the summary has its file
  }
  for (auto &[name, out] : files_) {
    if (out) {
      out->flush();
    }
  }
}

}  // namespace orvelt::session

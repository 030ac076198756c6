// Copyright 2026 The ORVELT Authors.
//
// What a Python session keeps of the engine's events: the answers, verdicts and errors, and
// per sensor what the host received as columns, for the package's DataFrames.
#ifndef ORVELT_PYTHON_RECORDER_H_
#define ORVELT_PYTHON_RECORDER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_session/events.h"

namespace orvelt::python {

//! What the host received per sensor, as columns: one entry per sample (one per occurrence)
//! and one per batch. Columns grow in blocks (deques), not by doubling: a kept sample costs
//! its 24 bytes (time, batch number, x, y, z) and no slack.
struct Stream {
  std::string name;
  bool occurrence = false;
  std::deque<uint64_t> sampleTime;
  std::deque<uint32_t> sampleBatch;
  std::deque<float> x, y, z;
  std::deque<uint64_t> batchReceived, batchFirst, batchLast;
  std::deque<uint32_t> batchSamples;
};

//! What a session keeps per sensor: samples and batches, batches only, or neither (only the
//! engine's summary figures, whose memory does not grow with the run).
enum class Keep { kNothing = 0, kBatches = 1, kSamples = 2 };

class Recorder : public session::SessionObserver {
 public:
  explicit Recorder(Keep keep) : keep_(keep) {}

  void onResponse(const session::ResponseEvent &e) override { responses.push_back(e); }
  void onExpect(const session::ExpectEvent &e) override { expects.push_back(e); }
  void onError(const session::ErrorEvent &e) override { errors.push_back(e); }
  void onBatch(const session::BatchEvent &e) override {
    Stream &s = streams[e.sensorType];
    s.name = e.sensorName;
    s.occurrence = e.payload == protocol::PayloadKind::kOccurrence;
    if (keep_ == Keep::kNothing) {
      return;
    }
    const uint32_t batch = static_cast<uint32_t>(s.batchReceived.size());
    s.batchReceived.push_back(e.timeNs);
    s.batchFirst.push_back(e.record->firstSampleTs);
    s.batchSamples.push_back(e.record->samples_len);
    s.batchLast.push_back(e.sampleTimes.empty() ? e.record->firstSampleTs : e.sampleTimes.back());
    if (keep_ != Keep::kSamples) {
      return;
    }
    for (size_t k = 0; k < e.sampleTimes.size(); ++k) {
      const vrx_sens_sample_s_v01 zero{};
      const vrx_sens_sample_s_v01 &sample = s.occurrence ? zero : e.record->samples[k];
      s.sampleTime.push_back(e.sampleTimes[k]);
      s.sampleBatch.push_back(batch);
      s.x.push_back(sample.x);
      s.y.push_back(sample.y);
      s.z.push_back(sample.z);
    }
  }

  std::map<uint8_t, Stream> streams;
  std::vector<session::ResponseEvent> responses;
  std::vector<session::ExpectEvent> expects;
  std::vector<session::ErrorEvent> errors;

 private:
  Keep keep_;
};

}  // namespace orvelt::python

#endif  // ORVELT_PYTHON_RECORDER_H_

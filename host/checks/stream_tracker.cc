// Copyright 2026 The ORVELT Authors.
#include "orvelt_checks/stream_tracker.h"

#include <algorithm>

#include "orvelt_host/protocol.h"

namespace orvelt::session {

namespace {

// Keeps running statistics of a sample stream: configured() marks where a new interval takes
// force, batch() folds in sample times and values, and figures() turns the sums into a snapshot.
// Rate, jitter and latency start afresh unless the configuration is done; gaps, overlaps, changes
// and value statistics run on. Times are compared with the largest so far, so a late sample cannot
// move the reference back.
Percentiles percentiles(const Distribution &d) {
  return {d.percentile(50), d.percentile(95), d.max(), d.count()};
}

}  // namespace

void StreamTracker::configured(uint64_t nowNs, uint64_t intervalNs, double requestedHz,
                               uint64_t latencyNs, bool done) {
  boundary_ = nowNs;
  intervalBefore_ = intervalAfter_;
  intervalAfter_ = intervalNs;
  counts_.intervalNs = intervalNs;
  // When done, the segment's rate, jitter and latency stay as they were for figures() to report.
  if (!done) {
    segmentStart_ = nowNs;
    stepCount_ = 0;
    stepSum_ = 0;
    jitter_ = Distribution();
    latency_ = Distribution();
    counts_.future = 0;
    counts_.futureMaxNs = 0;
    counts_.requestedHz = requestedHz;
    counts_.requestedLatencyNs = latencyNs;
    counts_.inForceHz = intervalNs ? host::intervalToHz(intervalNs) : 0;
  }
}

void StreamTracker::batch(const std::vector<uint64_t> &sampleTimes, uint64_t receiveNs,
                          const vrx_sens_sample_s_v01 *samples, int axes) {
  counts_.batches += 1;
  counts_.received += sampleTimes.size();
  counts_.axes = axes;
  for (size_t i = 0; i < sampleTimes.size(); ++i) {
    const uint64_t t = sampleTimes[i];
    if (haveLast_) {
      if (t <= lastTime_) {
        ++counts_.overlaps;
      } else if (!onChange_ && !(lastTime_ <= boundary_ && t > boundary_)) {
        // A step across the boundary mixes two intervals and is not judged. At 10 ms, a step over
        // 15 ms is a gap.
        const uint64_t interval = t <= boundary_ ? intervalBefore_ : intervalAfter_;
        if (interval != 0 && (t - lastTime_) > interval + interval / 2) {
          ++counts_.gaps;
        }
      }
    }
    // Both ends must lie after the segment's start, or a step begun under the former configuration
    // would skew the rate.
    if (haveLast_ && t > lastTime_ && lastTime_ > segmentStart_) {
      const uint64_t step = t - lastTime_;
      ++stepCount_;
      stepSum_ += step;
      if (!onChange_ && intervalAfter_ != 0) {
        jitter_.add(step > intervalAfter_ ? step - intervalAfter_ : intervalAfter_ - step);
      }
    }
    haveLast_ = true;
    lastTime_ = std::max(lastTime_, t);
    if (t > receiveNs) {  // a negative latency: kept apart from the distribution
      ++counts_.future;
      counts_.futureMaxNs = std::max(counts_.futureMaxNs, t - receiveNs);
    } else {
      latency_.add(receiveNs - t);
    }
    if (axes > 0 && samples != nullptr) {
      const float v[3] = {samples[i].x, samples[i].y, samples[i].z};
      bool changed = !haveValue_;
      // v holds three values, so axes must not exceed 3.
      for (int a = 0; a < axes; ++a) {
        values_[a].add(static_cast<double>(v[a]));
        changed = changed || v[a] != lastValue_[a];
        lastValue_[a] = v[a];
      }
      // The first sample has nothing to differ from.
      counts_.changes += changed && haveValue_ ? 1 : 0;
      haveValue_ = true;
    }
  }
}

StreamFigures StreamTracker::figures() const {
  StreamFigures f = counts_;
  if (stepCount_ != 0) {
    // Taken over the steps' sum: 9 ms and 11 ms give 2e9 / 20e6 = 100 Hz.
    f.measuredHz = static_cast<double>(stepCount_) * 1e9 / static_cast<double>(stepSum_);
  }
  f.jitterNs = percentiles(jitter_);
  f.latencyNs = percentiles(latency_);
  for (int a = 0; a < 3; ++a) {
    const ValueStats &v = values_[a];
    f.values[a] = {v.count, v.mean(), v.stddev(), v.min, v.max};
  }
  return f;
}

}  // namespace orvelt::session

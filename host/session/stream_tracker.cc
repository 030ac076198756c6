// Copyright 2026 The ORVELT Authors.
#include "stream_tracker.h"

#include <algorithm>

#include "orvelt_host/protocol.h"

namespace orvelt::session {

void StreamTracker::configured(uint64_t nowNs, uint64_t intervalNs, double requestedHz, bool done) {
  boundary_ = nowNs;
  intervalBefore_ = intervalAfter_;
  intervalAfter_ = intervalNs;
  // A done call still shifts the boundary and intervals above, but keeps the segment's step totals
  // and rates.
  if (!done) {
    segmentStart_ = nowNs;
    stepCount_ = 0;
    stepSum_ = 0;
    counts_.requestedHz = requestedHz;
    counts_.inForceHz = intervalNs ? host::intervalToHz(intervalNs) : 0;
  }
}

void StreamTracker::batch(const std::vector<uint64_t> &sampleTimes) {
  counts_.batches += 1;
  counts_.received += sampleTimes.size();
  for (const uint64_t t : sampleTimes) {
    if (haveLast_) {
      if (t <= lastTime_) {
        ++counts_.overlaps;
      } else if (!onChange_ && !(lastTime_ <= boundary_ && t > boundary_)) {
        const uint64_t interval = t <= boundary_ ? intervalBefore_ : intervalAfter_;
        // A gap is a step beyond one and a half intervals: at 20 ms, 30 ms passes and 31 ms
        // counts.
        if (interval != 0 && (t - lastTime_) > interval + interval / 2) {
          ++counts_.gaps;
        }
      }
    }
    // A step that began at or before the segment's start is left out of the measured rate.
    if (haveLast_ && t > lastTime_ && lastTime_ > segmentStart_) {
      ++stepCount_;
      stepSum_ += t - lastTime_;
    }
    haveLast_ = true;
    // An overlapping older sample must not move this back, or the next step would look too long.
    lastTime_ = std::max(lastTime_, t);
  }
}

StreamFigures StreamTracker::figures() const {
  StreamFigures f = counts_;
  if (stepCount_ != 0) {
    // Steps are in nanoseconds: 50 of them summing to 1e9 give 50 Hz.
    f.measuredHz = static_cast<double>(stepCount_) * 1e9 / static_cast<double>(stepSum_);
  }
  return f;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// One sensor's stream as the host received it: the time line rebuilt from the batches, its
// gaps and overlaps, the measured rate, interval jitter and batch latency since the last
// configuration, and statistics of the values.
#ifndef ORVELT_SESSION_STREAM_TRACKER_H_
#define ORVELT_SESSION_STREAM_TRACKER_H_

#include <cstdint>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_checks/distribution.h"
#include "orvelt_session/events.h"

namespace orvelt::session {

class StreamTracker {
 public:
  //! An on-change sensor has no spacing to judge.
  explicit StreamTracker(bool onChange = false) : onChange_(onChange) {}
  void setOnChange(bool onChange) { onChange_ = onChange; }
  bool onChange() const { return onChange_; }

  //! A configuration was accepted at nowNs: a new segment of the time line. intervalNs is the
  //! interval in force from now on (0 when not sampling); done is a release.
  void configured(uint64_t nowNs, uint64_t intervalNs, double requestedHz, uint64_t latencyNs,
                  bool done);
  //! Forwarding resumed: the step across the pause is not judged.
  void resumed() { haveLast_ = false; }
  //! A batch the host received at receiveNs, with the time of each of its samples and, unless
  //! it is an occurrence (axes 0), their values.
  void batch(const std::vector<uint64_t> &sampleTimes, uint64_t receiveNs,
             const vrx_sens_sample_s_v01 *samples, int axes);

  StreamFigures figures() const;

 private:
  bool onChange_;
  StreamFigures counts_;
  // The time line: the last sample's time, and the last change of configuration, across
  // which a step is not judged against one interval.
  bool haveLast_ = false;
  uint64_t lastTime_ = 0;
  uint64_t boundary_ = 0;
  uint64_t intervalBefore_ = 0;  // in force before the boundary; 0 when none
  uint64_t intervalAfter_ = 0;
  // Since the last accepted configuration, for the measured rate and the jitter: the steps
  // between samples received one after the other (none across a pause in forwarding).
  uint64_t segmentStart_ = 0;
  uint64_t stepCount_ = 0;
  uint64_t stepSum_ = 0;
  Distribution jitter_;
  Distribution latency_;
  ValueStats values_[3];  // per axis, over the whole session
  bool haveValue_ = false;
  float lastValue_[3] = {0, 0, 0};
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_STREAM_TRACKER_H_

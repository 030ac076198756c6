// Copyright 2026 The ORVELT Authors.
//
// The hub's clock against the host's, found from what the host receives. A batch received at
// host time r whose latest sample is stamped s (on the hub's clock) gives r - s = (host minus
// hub) + the sample's delivery; the smallest r - s over a window is the offset plus the
// shortest delivery in it, an upper bound of the offset. The drift is the slope of those
// minima over the run, by Theil-Sen (the median of the pairwise slopes), which a minority of
// windows whose every batch came late does not move. Private to the session engine.
#ifndef ORVELT_SESSION_CLOCK_ESTIMATE_H_
#define ORVELT_SESSION_CLOCK_ESTIMATE_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "orvelt_session/events.h"
#include "orvelt_session/session.h"

namespace orvelt::session {

//! A line through the windows' minima: offset(t) = offsetNs + slope (t - atNs), host times.
struct ClockLine {
  int64_t offsetNs = 0;
  uint64_t atNs = 0;
  double slope = 0;  //!< ns of offset per ns of host time: minus the hub's drift
  size_t windows = 0;
  uint64_t spanNs = 0;  //!< from the first point to the last
  int64_t at(uint64_t hostNs) const;
  double driftPpm() const { return -slope * 1e6; }
};

class ClockEstimator {
 public:
  static constexpr uint64_t kWindowNs = 1000000000;  // 1 s
  //! One batch: received at receiveNs, its latest sample stamped latestSampleNs.
  void add(uint64_t receiveNs, uint64_t latestSampleNs);
  //! Receive minus sample time, signed, within 64 bits.
  static int64_t delay(uint64_t receiveNs, uint64_t sampleNs);
  bool empty() const { return windows_.empty(); }
  //! The smallest receive minus sample time so far.
  int64_t smallest() const { return smallest_; }
  //! The line through the minima of the windows from the `from`th on, anchored at the first
  //! batch (or, from a later window, at its minimum); nothing without such a window.
  std::optional<ClockLine> fit(size_t from = 0) const;
  //! Windows begun so far.
  size_t windows() const { return begun_; }

 private:
  //! Past kCompactAt windows kept, the older of them are merged in pairs (each pair keeping its
  //! smaller minimum), the last kFineWindows left as they are: what is kept stays bounded
  //! however long the run, and the last windows, which follow a drift, whole.
  static constexpr size_t kFineWindows = 600;
  static constexpr size_t kCompactAt = 4 * kFineWindows;
  void compact();
  //! Which window of kWindowNs since the first batch it is follows from its receiveNs.
  struct Window {
    uint64_t receiveNs;  // of the batch that gave the minimum
    int64_t smallest;
  };
  uint64_t windowOf(uint64_t receiveNs) const {
    return receiveNs >= firstNs_ ? (receiveNs - firstNs_) / kWindowNs : 0;
  }
  uint64_t firstNs_ = 0;
  int64_t smallest_ = INT64_MAX;
  //! One a second of the run's last windows, coarser before (compact()).
  std::deque<Window> windows_;
  size_t begun_ = 0;
};

//! Sample times onto the host's clock as the session's correction says: none, a fixed offset,
//! or auto, the estimate from the first kAutoNs of batches (the running smallest until then).
class ClockCorrector {
 public:
  //! auto: the smallest receive minus sample time so far for this long, then the line through
  //! the minima of the last kTrackWindows windows, which follows a drift.
  static constexpr uint64_t kAutoNs = 10000000000;  // 10 s
  static constexpr size_t kTrackWindows = 30;
  //! A drift beyond this is no clock's: a hub racing ahead (a sped-up simulator) or a fault.
  static constexpr double kPlausiblePpm = 1000;
  //! Within the first kAutoNs, from kEarlyWindows windows on, a drift beyond this stops auto.
  static constexpr size_t kEarlyWindows = 3;
  static constexpr double kEarlyImplausiblePpm = 100000;

  void set(const ClockCorrection &correction) { correction_ = correction; }
  const ClockCorrection &correction() const { return correction_; }
  //! What to add to the sample times of a batch received at receiveNs, whose latest sample
  //! it received latestDelayNs after that sample's time; the estimator has the batch already.
  int64_t offsetFor(uint64_t receiveNs, int64_t latestDelayNs, const ClockEstimator &estimator);
  //! The clock line of the summary: what was found and what was applied.
  ClockFigures figures(const ClockEstimator &estimator) const;

 private:
  ClockCorrection correction_;
  bool started_ = false;
  uint64_t firstNs_ = 0;
  size_t fittedWindows_ = 0;       // windows when line_ was fitted
  size_t checkedWindows_ = 0;      // windows when the early drift was checked
  std::optional<ClockLine> line_;  // auto, from kAutoNs on
  bool rejected_ = false;          // auto: a drift no clock has; not corrected from then on
  double rejectedDriftPpm_ = 0;
  bool shifted_ = false;
  int64_t firstShift_ = 0;  // the first and last corrections applied
  int64_t lastShift_ = 0;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_CLOCK_ESTIMATE_H_

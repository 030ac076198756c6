// Copyright 2026 The ORVELT Authors.
#include "orvelt_checks/clock_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "orvelt_session/session.h"

namespace orvelt::session {

namespace {

// Theil-Sen on this many points at most: beyond it, neighbouring windows are merged.
constexpr size_t kMaxPoints = 600;

int64_t clampToInt64(double v) {
  return v >= 0x1p63 ? INT64_MAX : v <= -0x1p63 ? INT64_MIN : static_cast<int64_t>(std::llround(v));
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? INT64_MAX : INT64_MIN;
  }
  return sum;
}

double median(std::vector<double> &v) {
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  const double upper = v[mid];
  if (v.size() % 2 == 1) {
    return upper;
  }
  return (*std::max_element(v.begin(), v.begin() + mid) + upper) / 2;
}

}  // namespace

// The offset stays an integer; only the drift's share is worked out in double, whose 53 bits
// hold any span below 104 days exactly.
int64_t ClockLine::at(uint64_t hostNs) const {
  const double dt =
      hostNs >= atNs ? static_cast<double>(hostNs - atNs) : -static_cast<double>(atNs - hostNs);
  return saturatingAdd(offsetNs, clampToInt64(dt * slope));
}

// Exact in integers, saturating at the ends of int64_t.
int64_t ClockEstimator::delay(uint64_t receiveNs, uint64_t sampleNs) {
  constexpr uint64_t kMagnitudeOfMin = uint64_t{1} << 63;
  if (receiveNs >= sampleNs) {
    const uint64_t late = receiveNs - sampleNs;
    return late >= kMagnitudeOfMin ? INT64_MAX : static_cast<int64_t>(late);
  }
  const uint64_t early = sampleNs - receiveNs;
  return early >= kMagnitudeOfMin ? INT64_MIN : -static_cast<int64_t>(early);
}

void ClockEstimator::add(uint64_t receiveNs, uint64_t latestSampleNs) {
  const int64_t y = delay(receiveNs, latestSampleNs);
  if (windows_.empty()) {
    firstNs_ = receiveNs;
  }
  smallest_ = std::min(smallest_, y);
  if (windows_.empty() || windowOf(windows_.back().receiveNs) < windowOf(receiveNs)) {
    windows_.push_back({receiveNs, y});
    ++begun_;
    if (windows_.size() >= kCompactAt) {
      compact();
    }
  } else if (y < windows_.back().smallest) {
    windows_.back().receiveNs = receiveNs;
    windows_.back().smallest = y;
  }
}

void ClockEstimator::compact() {
  const size_t older = windows_.size() - kFineWindows;
  std::deque<Window> kept;
  for (size_t i = 0; i < older; i += 2) {
    const Window &a = windows_[i];
    kept.push_back(i + 1 < older && windows_[i + 1].smallest < a.smallest ? windows_[i + 1] : a);
  }
  kept.insert(kept.end(), windows_.end() - static_cast<std::ptrdiff_t>(kFineWindows),
              windows_.end());
  windows_ = std::move(kept);
}

std::optional<ClockLine> ClockEstimator::fit(size_t fromWindow) const {
  // Windows begun and no longer kept one by one are before the first kept; a `from` among the
  // last kFineWindows is kept as it was.
  const size_t merged = begun_ - windows_.size();
  const size_t from = fromWindow > merged ? fromWindow - merged : 0;
  if (fromWindow >= begun_) {
    return std::nullopt;
  }
  // Beyond kMaxPoints windows, neighbours are merged in runs of the fewest that leave at most
  // kMaxPoints, each run keeping its smallest minimum: a long run is fitted on as many points
  // as a shorter one (the pairwise slopes' memory does not grow with the run).
  const size_t count = windows_.size() - from;
  const size_t run = (count + kMaxPoints - 1) / kMaxPoints;
  std::vector<Window> points;
  points.reserve((count + run - 1) / run);
  for (size_t i = from; i < windows_.size(); i += run) {
    const size_t last = std::min(i + run, windows_.size());
    points.push_back(*std::min_element(
        windows_.begin() + static_cast<std::ptrdiff_t>(i),
        windows_.begin() + static_cast<std::ptrdiff_t>(last),
        [](const Window &a, const Window &b) { return a.smallest < b.smallest; }));
  }
  ClockLine line;
  line.atNs = fromWindow == 0 ? firstNs_ : points.front().receiveNs;
  line.windows = points.size();
  line.spanNs = windows_.back().receiveNs - line.atNs;
  std::vector<double> slopes;
  slopes.reserve(points.size() * (points.size() - 1) / 2);
  for (size_t i = 0; i < points.size(); ++i) {
    for (size_t j = i + 1; j < points.size(); ++j) {
      const double dx = static_cast<double>(points[j].receiveNs - points[i].receiveNs);
      if (dx > 0) {
        slopes.push_back(
            (static_cast<double>(points[j].smallest) - static_cast<double>(points[i].smallest)) /
            dx);
      }
    }
  }
  line.slope = slopes.empty() ? 0 : median(slopes);
  // No delivery takes less than no time: the line is moved down to the lowest point, so that it
  // stays an upper bound of the offset everywhere and is as tight as the quickest batch.
  double lowest = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const double d =
        static_cast<double>(points[i].smallest) -
        line.slope * (static_cast<double>(points[i].receiveNs) - static_cast<double>(line.atNs));
    lowest = i == 0 ? d : std::min(lowest, d);
  }
  line.offsetNs = clampToInt64(lowest);
  return line;
}

int64_t ClockCorrector::offsetFor(uint64_t receiveNs, int64_t latestDelayNs,
                                  const ClockEstimator &estimator) {
  switch (correction_.mode) {
    case ClockCorrection::Mode::kNone:
      return 0;
    case ClockCorrection::Mode::kFixed:
      return correction_.offsetNs;
    case ClockCorrection::Mode::kAuto:
      break;
  }
  if (!started_) {
    started_ = true;
    firstNs_ = receiveNs;
  }
  int64_t shift = 0;
  if (rejected_) {
    shift = 0;
  } else if (receiveNs - firstNs_ < kAutoNs) {
    // The running smallest would follow a racing clock too: a few windows in, a drift far
    // beyond any clock's (a short fit is too noisy for the finer limit) stops it.
    if (estimator.windows() >= kEarlyWindows && estimator.windows() != checkedWindows_) {
      checkedWindows_ = estimator.windows();
      const auto early = estimator.fit();
      if (early && std::abs(early->driftPpm()) > kEarlyImplausiblePpm) {
        rejected_ = true;
        rejectedDriftPpm_ = early->driftPpm();
      }
    }
    shift = rejected_ ? 0 : estimator.smallest();
  } else {
    // From then on the line through the last windows' minima, refitted as each window begins.
    if (estimator.windows() != fittedWindows_ || !line_) {
      fittedWindows_ = estimator.windows();
      line_ = estimator.fit(fittedWindows_ > kTrackWindows ? fittedWindows_ - kTrackWindows : 0);
      if (line_ && std::abs(line_->driftPpm()) > kPlausiblePpm) {
        rejected_ = true;  // no offset explains it: left as it is from now on
        rejectedDriftPpm_ = line_->driftPpm();
        line_.reset();
      }
    }
    // Never past what this batch itself bounds: its latest sample not after its receipt.
    shift = line_ ? std::min(line_->at(receiveNs), latestDelayNs) : 0;
  }
  if (!shifted_) {
    shifted_ = true;
    firstShift_ = shift;
  }
  lastShift_ = shift;
  return shift;
}

ClockFigures ClockCorrector::figures(const ClockEstimator &estimator) const {
  ClockFigures f;
  if (const auto line = estimator.fit()) {
    f.known = true;
    f.offsetNs = line->offsetNs;
    f.driftPpm = line->driftPpm();
    f.windows = line->windows;
    f.spanNs = line->spanNs;
    f.plausible = std::abs(f.driftPpm) <= kPlausiblePpm;
  }
  f.correction = correction_.mode;
  switch (correction_.mode) {
    case ClockCorrection::Mode::kNone:
      break;
    case ClockCorrection::Mode::kFixed:
      f.correctionNs = f.correctionEndNs = correction_.offsetNs;
      break;
    case ClockCorrection::Mode::kAuto:
      f.autoComplete = started_ && estimator.windows() > 0 && fittedWindows_ > 0;
      f.autoApplied = !rejected_;
      f.rejectedDriftPpm = rejectedDriftPpm_;
      f.correctionNs = firstShift_;
      f.correctionEndNs = lastShift_;
      break;
  }
  return f;
}

}  // namespace orvelt::session

// --- What the session says of the clocks ------------------------------------------------------

namespace orvelt::session {

namespace {

std::string millis(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
  return text;
}

// The milliseconds of -ns, for every ns (the most negative has no negation in 64 bits).
std::string negatedMillis(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", -(static_cast<double>(ns) / 1e6));
  return text;
}

std::string signedMillis(int64_t ns) { return (ns >= 0 ? "+" : "") + millis(ns) + " ms"; }

std::string ppm(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", v);
  return std::string(text) + " ppm";
}

// How many times as fast as the host's the hub's clock runs: "10.0x".
std::string times(double driftPpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", 1 + driftPpm / 1e6);
  return text;
}

}  // namespace

bool ClockFigures::applied() const {
  return correction == ClockCorrection::Mode::kFixed ||
         (correction == ClockCorrection::Mode::kAuto && autoApplied);
}

int64_t ClockFigures::residualNs() const {
  const double first = static_cast<double>(offsetNs) - (applied() ? correctionNs : 0);
  const double last = static_cast<double>(offsetNs) -
                      static_cast<double>(spanNs) * driftPpm * 1e-6 -
                      (applied() ? correctionEndNs : 0);
  return static_cast<int64_t>(std::llround(std::abs(last) > std::abs(first) ? last : first));
}
bool ClockFigures::noteworthy() const {
  return correction != ClockCorrection::Mode::kNone ||
         (known && (!plausible || offsetNs >= kClocksAgreeNs || offsetNs <= -kClocksAgreeNs));
}

std::string ClockFigures::line() const {
  if (!known) {
    return "clock: no batch received, the hub's clock not found";
  }
  // The smallest receive minus sample time bounds host minus hub from above: a hub behind by
  // at most that much, or ahead by at least as much.
  std::string out = offsetNs >= 0
                        ? "clock: hub behind host by at most " + millis(offsetNs) + " ms"
                        : "clock: hub ahead of host by at least " + negatedMillis(offsetNs) + " ms";
  out += ", drift " + ppm(driftPpm) + " (" + std::to_string(windows) + " windows of 1 s)";
  if (!plausible) {
    out += "; sample times run " + times(driftPpm) +
           " as fast as the host's clock: no clock offset, a hub racing its clock";
  }
  switch (correction) {
    case ClockCorrection::Mode::kNone:
      out += "; sample times not corrected";
      break;
    case ClockCorrection::Mode::kFixed:
      out += "; sample times corrected by " + signedMillis(correctionNs) + " (--clock-offset)";
      break;
    case ClockCorrection::Mode::kAuto:
      if (!autoApplied) {
        out += "; sample times not corrected once auto saw it (a drift of " +
               times(rejectedDriftPpm) + " is no clock offset)";
      } else if (!autoComplete) {
        out += "; sample times corrected by the smallest receive minus sample time so far, " +
               signedMillis(correctionEndNs) + " (auto, fewer than 10 s received)";
      } else {
        out += "; sample times corrected by " + signedMillis(correctionNs) + " at first, " +
               signedMillis(correctionEndNs) +
               " at the end (auto: from 10 s on the line through the last 30 s of minima)";
      }
      break;
  }
  return out;
}

}  // namespace orvelt::session

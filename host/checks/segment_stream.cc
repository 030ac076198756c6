// Copyright 2026 The ORVELT Authors.
//
// What the checks keep of a segment as its samples arrive.
#include <algorithm>
#include <cmath>

#include "check_limits.h"
#include "orvelt_checks/checks.h"

namespace orvelt::session {

namespace {

constexpr uint64_t kInitialSpan = 2 * 1000000000ull;  // pressure's first 2 s

// The nearest-rank percentile: the smallest value with at least p percent of the values at or
// below it. spacings is reordered.
uint64_t nearestRank(std::vector<uint32_t> &values, double p) {
  const auto n = static_cast<double>(values.size());
  const auto rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(p / 100.0 * n)));
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

}  // namespace

double SegmentStream::Figures::Moments::sd() const {
  return count > 1 ? std::sqrt(m2 / static_cast<double>(count - 1)) : 0.0;
}

SegmentStream::SegmentStream(SegmentConfig config)
    : config_(std::move(config)),
      clockBound90_(limits::clockBound90(config_)),
      syncBound90_(limits::syncBound90(config_)) {}

void SegmentStream::batch(const ReceivedBatch &b) {
  f_.batches += 1;
  std::string bad;
  if (b.firstSampleNs > b.receiveNs) {
    bad = "first sample stamped after the batch's receipt";
  } else if (!b.occurrence && b.samplesLen == 0) {
    bad = "no samples";
  } else if (!b.deltasPositive) {
    bad = "a delta of 0 after the first sample";
  }
  if (!bad.empty()) {
    f_.firstBadHeader = f_.badHeaders == 0 ? bad : f_.firstBadHeader;
    f_.badHeaders += 1;
  }
}

void SegmentStream::sample(const ReceivedSample &s, int axes) {
  const uint64_t t = s.timeNs;
  const uint64_t index = count_++;
  f_.axes = axes;
  if (index == 0) {
    f_.firstTimeNs = t;
  }
  // The time line: ordering against the largest time so far; spacings between samples
  // received one after the other, none across a pause.
  if (index != 0 && t <= largestNs_) {
    f_.disorder += 1;
  }
  if (haveLast_ && t > largestNs_) {
    const uint64_t step = t - largestNs_;
    f_.steps += 1;
    f_.stepSumNs += step;
    if (!closed_) {
      spacings_.push_back(static_cast<uint32_t>(std::min<uint64_t>(step, UINT32_MAX)));
    }
    if (index >= 2) {  // the first sample's step is not judged for gaps
      f_.gapSteps += 1;
      if (limits::isGap(step, config_.intervalNs)) {
        f_.gaps += 1;
        f_.worstGapNs = std::max(f_.worstGapNs, step);
      }
    }
  }
  haveLast_ = true;
  largestNs_ = index == 0 ? t : std::max(largestNs_, t);
  // Latency, signed: a sample stamped after its receipt is in the future.
  if (t > s.receiveNs) {
    f_.future += 1;
    f_.futureWorstNs = std::max(f_.futureWorstNs, t - s.receiveNs);
  }
  const int64_t latency =
      t > s.receiveNs ? -limits::clampNs(t - s.receiveNs) : limits::clampNs(s.receiveNs - t);
  f_.latencyMaxNs = std::max(f_.latencyMaxNs, latency);
  const int64_t latency90 = limits::mul(latency, 90);
  f_.clockLate += latency90 > clockBound90_ ? 1 : 0;
  f_.syncLate += latency90 > syncBound90_ ? 1 : 0;
  // Values.
  if (axes > 0) {
    double squares = 0;
    for (int a = 0; a < axes; ++a) {
      const auto v = static_cast<double>(s.values[a]);
      f_.axis[a].add(v);
      squares += v * v;
    }
    if (axes == 3) {
      f_.norm.add(std::sqrt(squares));
    }
    const bool early = t < f_.firstTimeNs || t - f_.firstTimeNs < kInitialSpan;
    (early ? f_.early : f_.later).add(static_cast<double>(s.values[0]));
  }
}

void SegmentStream::pause() {
  haveLast_ = false;
  f_.paused = true;
}

void SegmentStream::close(uint64_t endNs) {
  if (closed_) {
    return;
  }
  const Figures now = figures();
  f_.spreadLowNs = now.spreadLowNs;
  f_.spreadHighNs = now.spreadHighNs;
  spacings_.clear();
  spacings_.shrink_to_fit();
  closed_ = true;
  endNs_ = endNs;
}

SegmentStream::Figures SegmentStream::figures() const {
  Figures f = f_;
  f.samples = count_;
  if (!closed_ && !spacings_.empty()) {
    // In place: a copy would double what a long segment holds.
    f.spreadLowNs = nearestRank(spacings_, 2.5);
    f.spreadHighNs = nearestRank(spacings_, 97.5);
  }
  return f;
}

}  // namespace orvelt::session

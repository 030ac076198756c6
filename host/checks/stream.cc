// Copyright 2026 The ORVELT Authors.
#include "orvelt_checks/stream.h"

#include <chre.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "check_limits.h"

namespace orvelt::session {

namespace {

constexpr uint64_t kInitialSpan = 2 * 1000000000ull;  // pressure's first 2 s

// The largest x with k x <= bound, for a bound scaled by k: x > that is k x > bound. A
// saturated bound is no limit.
uint64_t aboveOf(int64_t scaledBound, int64_t k) {
  if (scaledBound == limits::kMax) {
    return UINT64_MAX;
  }
  return scaledBound < 0 ? 0 : static_cast<uint64_t>(scaledBound / k);
}

// A batch's values against what the sensor type can read: pressure within 337 to 1067 hPa,
// the extremes the platform's qualification tests hold a barometer to.
const char *valuesBeyond(uint8_t sensorType, const ReceivedSamples &s) {
  if (sensorType != CHRE_SENSOR_TYPE_PRESSURE || s.axes == 0 || s.values == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < s.count; ++i) {
    if (s.values[i].x < 337.0f || s.values[i].x > 1067.0f) {
      return "a pressure beyond 337 to 1067 hPa";
    }
  }
  return nullptr;
}

AxisStats axisOf(const ValueStats &v) {
  return {v.count, v.nonFinite, v.mean(), v.sd(), v.min, v.max};
}

}  // namespace

double ValueStats::sd() const {
  if (count < 2) {
    return 0.0;
  }
  const auto n = static_cast<double>(count);
  return std::sqrt(std::max(0.0, (squares_ - sum_ * sum_ / n) / (n - 1)));
}

void ValueStats::merge(const ValueStats &o) {
  nonFinite += o.nonFinite;
  if (o.count == 0) {
    return;
  }
  if (count == 0) {
    const uint64_t nonFiniteSoFar = nonFinite;
    *this = o;
    nonFinite = nonFiniteSoFar;
    return;
  }
  // o's offsets moved onto this shift: d' = d + delta.
  const double delta = o.shift_ - shift_;
  const auto n = static_cast<double>(o.count);
  squares_ += o.squares_ + 2 * delta * o.sum_ + n * delta * delta;
  sum_ += o.sum_ + n * delta;
  count += o.count;
  min = std::min(min, o.min);
  max = std::max(max, o.max);
}

Segment::Segment(SegmentConfig config, size_t countsCap)
    : config_(std::move(config)), spacings_(countsCap), latencies_(countsCap) {
  // 5 step > 9 T; 90 latency > 90 (L' + 2.5 Tmax) and the synchronisation bound.
  gapAboveNs_ = aboveOf(limits::mul(limits::clampNs(config_.intervalNs), 9), 5);
  clockAboveNs_ = aboveOf(limits::clockBound90(config_), 90);
  syncAboveNs_ = aboveOf(limits::syncBound90(config_), 90);
  platformSyncAboveNs_ = aboveOf(limits::platformSyncBound90(config_), 90);
  intervalUs_ = config_.intervalNs / 1000;
  judgeGaps_ = config_.reporting == Reporting::kContinuous && config_.intervalNs != 0;
  f_.spans.push_back({config_.startNs, 0, 0});
  if (judgeGaps_) {
    for (auto &values : noiseValues_) {
      values = std::make_shared<std::vector<float>>();
    }
  }
}

void Segment::batch(const ReceivedBatch &b, const ReceivedSamples &s) {
  if (closed_) {
    return;
  }
  f_.batches += 1;
  const char *bad = nullptr;
  if (b.firstSampleNs > b.receiveNs) {
    bad = "first sample stamped after the batch's receipt";
  } else if (!b.occurrence && b.samplesLen == 0) {
    bad = "no samples";
  } else if (!b.deltasPositive) {
    bad = "a delta of 0 after the first sample";
  } else if (f_.batches > 1 && b.firstSampleNs <= previousBatchNs_) {
    bad = "a stale base time, not after the batch before's";
  } else if (const char *beyond = valuesBeyond(config_.sensorType, s)) {
    bad = beyond;
  }
  previousBatchNs_ = std::max(previousBatchNs_, b.firstSampleNs);
  if (bad != nullptr) {
    if (f_.badHeaders == 0) {
      f_.firstBadHeader = bad;
    }
    f_.badHeaders += 1;
  }
  if (s.count == 0) {
    return;
  }
  f_.axes = s.axes;
  // The loop works on copies: the sample times could alias the figures' counters, which would
  // otherwise be stored and read back for every sample.
  const uint64_t receive = b.receiveNs;
  const uint64_t gapAbove = gapAboveNs_;
  const uint64_t clockAbove = clockAboveNs_;
  const uint64_t syncAbove = syncAboveNs_;
  const bool judgeGaps = judgeGaps_;
  uint64_t index = f_.samples;
  uint64_t first = f_.firstTimeNs;
  uint64_t largest = largestNs_;
  bool haveLast = haveLast_;
  uint64_t disorder = 0;
  uint64_t steps = 0;
  uint64_t stepSum = 0;
  uint64_t gapSteps = 0;
  uint64_t gaps = 0;
  uint64_t worstGap = f_.worstGapNs;
  uint64_t future = 0;
  uint64_t futureWorst = f_.futureWorstNs;
  int64_t latencyMax = f_.latencyMaxNs;
  uint64_t clockLate = 0;
  uint64_t syncLate = 0;
  const uint64_t platformSyncAbove = platformSyncAboveNs_;
  const uint64_t intervalUs = intervalUs_;
  uint64_t platformSyncLate = 0;
  uint64_t regress = 0;
  uint64_t previous = previousNs_;
  uint64_t gapStepsUs = 0;
  uint64_t gapsUs = 0;
  uint64_t worstGapUs = f_.worstGapUs;
  for (size_t i = 0; i < s.count; ++i, ++index) {
    const uint64_t t = s.timesNs[i];
    if (index == 0) {
      first = t;
      largest = t;
    } else if (t <= largest) {
      disorder += 1;  // ordering: not after every sample before it
      regress += t < largest ? 1 : 0;
    }
    // The platform's gaps, between consecutive samples in whole microseconds.
    if (haveLast && index >= 2 && judgeGaps) {
      const uint64_t stepUs = t > previous ? (t - previous) / 1000 : 0;
      gapStepsUs += 1;
      if (stepUs * 5 > intervalUs * 9) {
        gapsUs += 1;
        worstGapUs = std::max(worstGapUs, stepUs);
      }
    }
    previous = t;
    // Spacings between samples received one after the other, none across a pause.
    if (haveLast && t > largest) {
      const uint64_t step = t - largest;
      steps += 1;
      stepSum += step;
      spacings_.add(step);
      if (index >= 2 && judgeGaps) {  // the first sample's step is not judged for gaps
        gapSteps += 1;
        if (step > gapAbove) {
          gaps += 1;
          worstGap = std::max(worstGap, step);
        }
      }
    }
    largest = std::max(largest, t);
    haveLast = true;
    // Latency, signed: a sample stamped after its receipt is in the future.
    if (t > receive) {
      const uint64_t ahead = t - receive;
      future += 1;
      futureWorst = std::max(futureWorst, ahead);
      latencyMax = std::max(latencyMax, -limits::clampNs(ahead));
    } else {
      const uint64_t latency = receive - t;
      latencies_.add(latency);
      latencyMax = std::max(latencyMax, limits::clampNs(latency));
      clockLate += latency > clockAbove ? 1 : 0;
      syncLate += latency > syncAbove ? 1 : 0;
      platformSyncLate += latency > platformSyncAbove ? 1 : 0;
    }
  }
  f_.regress += regress;
  previousNs_ = previous;
  f_.gapStepsUs += gapStepsUs;
  f_.gapsUs += gapsUs;
  f_.worstGapUs = worstGapUs;
  f_.platformSyncLate += platformSyncLate;
  if (!f_.spans.empty()) {
    f_.spans.back().samples += index - f_.samples;
  }
  lastReceiveNs_ = receive;
  f_.samples = index;
  f_.firstTimeNs = first;
  largestNs_ = largest;
  haveLast_ = haveLast;
  f_.disorder += disorder;
  f_.steps += steps;
  f_.stepSumNs += stepSum;
  f_.gapSteps += gapSteps;
  f_.gaps += gaps;
  f_.worstGapNs = worstGap;
  f_.future += future;
  f_.futureWorstNs = futureWorst;
  f_.latencyMaxNs = latencyMax;
  f_.clockLate += clockLate;
  f_.syncLate += syncLate;
  if (s.axes > 0) {
    values(s);
  }
}

void Segment::values(const ReceivedSamples &s) {
  const size_t n = s.count;
  const uint64_t *times = s.timesNs;
  const vrx_sens_sample_s_v01 *v = s.values;
  const uint64_t first = f_.firstTimeNs;
  const int axes = s.axes == 3 ? 3 : 1;
  if (noiseValues_[0] != nullptr && noiseValues_[0]->size() < kNoiseSamples) {
    const size_t take = std::min(n, kNoiseSamples - noiseValues_[0]->size());
    for (size_t i = 0; i < take; ++i) {
      noiseValues_[0]->push_back(v[i].x);
      if (axes == 3) {
        noiseValues_[1]->push_back(v[i].y);
        noiseValues_[2]->push_back(v[i].z);
      }
    }
  }
  // The samples exactly 2 s after the first, which the platform's initial window holds and
  // ours does not: looked for only in the batch that reaches that time.
  const uint64_t edge = first + kInitialSpan;
  if (times[0] <= edge && times[n - 1] >= edge) {
    for (size_t i = 0; i < n; ++i) {
      if (times[i] == edge) {
        f_.atTwoSeconds.add(static_cast<double>(v[i].x));
      }
    }
  }
  const auto oneByOne = [&] {
    for (size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(v[i].x);
      f_.axis[0].add(x);
      if (axes == 3) {
        const double y = static_cast<double>(v[i].y);
        const double z = static_cast<double>(v[i].z);
        f_.axis[1].add(y);
        f_.axis[2].add(z);
        f_.norm.add(std::sqrt(x * x + y * y + z * z));
      }
      const uint64_t t = times[i];
      (t < first || t - first < kInitialSpan ? f_.early : f_.later).add(x);
    }
  };
  if (n < 4) {  // a short batch value by value: the run below costs more to set up
    oneByOne();
    return;
  }
  // A run summed in locals, which stay in registers, then added at once.
  double shift[3];
  double lowest[3];
  double highest[3];
  double sum[3] = {0, 0, 0};
  double squares[3] = {0, 0, 0};
  const float *start[3] = {&v[0].x, &v[0].y, &v[0].z};
  for (int a = 0; a < axes; ++a) {
    shift[a] = f_.axis[a].shiftFor(static_cast<double>(*start[a]));
    lowest[a] = highest[a] = static_cast<double>(*start[a]);
  }
  const double x0 = static_cast<double>(v[0].x);
  const double earlyShift = f_.early.shiftFor(x0);
  const double laterShift = f_.later.shiftFor(x0);
  double earlySum = 0;
  double laterSum = 0;
  uint64_t earlyCount = 0;
  double normSum = 0;
  if (axes == 3) {
    const double y0 = static_cast<double>(v[0].y);
    const double z0 = static_cast<double>(v[0].z);
    const double normShift = f_.norm.shiftFor(std::sqrt(x0 * x0 + y0 * y0 + z0 * z0));
    for (size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(v[i].x);
      const double y = static_cast<double>(v[i].y);
      const double z = static_cast<double>(v[i].z);
      const double d[3] = {x - shift[0], y - shift[1], z - shift[2]};
      for (int a = 0; a < 3; ++a) {
        const double value = a == 0 ? x : a == 1 ? y : z;
        lowest[a] = value < lowest[a] ? value : lowest[a];
        highest[a] = value > highest[a] ? value : highest[a];
        sum[a] += d[a];
        squares[a] += d[a] * d[a];
      }
      normSum += std::sqrt(x * x + y * y + z * z) - normShift;
      const uint64_t t = times[i];
      const bool early = t < first || t - first < kInitialSpan;
      earlyCount += early ? 1 : 0;
      earlySum += early ? x - earlyShift : 0;
      laterSum += early ? 0 : x - laterShift;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(v[i].x);
      const double d = x - shift[0];
      lowest[0] = x < lowest[0] ? x : lowest[0];
      highest[0] = x > highest[0] ? x : highest[0];
      sum[0] += d;
      squares[0] += d * d;
      const uint64_t t = times[i];
      const bool early = t < first || t - first < kInitialSpan;
      earlyCount += early ? 1 : 0;
      earlySum += early ? x - earlyShift : 0;
      laterSum += early ? 0 : x - laterShift;
    }
  }
  // A NaN or infinity spreads into the sums: then the batch again, value by value, which
  // counts each apart.
  bool finite = std::isfinite(earlySum) && std::isfinite(laterSum) && std::isfinite(normSum);
  for (int a = 0; a < axes; ++a) {
    finite = finite && std::isfinite(squares[a]) && std::isfinite(lowest[a]) &&
             std::isfinite(highest[a]);
  }
  if (!finite) {
    oneByOne();
    return;
  }
  if (axes == 3) {
    f_.norm.addRun(n, normSum);
  }
  for (int a = 0; a < axes; ++a) {
    f_.axis[a].addRun(n, lowest[a], highest[a], sum[a], squares[a]);
  }
  f_.early.addRun(earlyCount, earlySum);
  f_.later.addRun(n - earlyCount, laterSum);
}

void Segment::pause(uint64_t atNs) {
  if (atNs == 0) {
    f_.spansKnown = false;
  } else if (!f_.spans.empty() && f_.spans.back().endNs == 0) {
    f_.spans.back().endNs = std::max(atNs, f_.spans.back().startNs);
    // A silence with forwarding on before the pause, beyond what the latency in force and a
    // gap allow (5 (silence - L') > 9 T), is a hole: a gap and a step as any other. Measured
    // from the last batch's receipt, on the host's clock as the pause is.
    const uint64_t latency = static_cast<uint64_t>(limits::fifoLatency90(config_) / 90);
    if (haveLast_ && judgeGaps_ && atNs > lastReceiveNs_ + latency &&
        (atNs - lastReceiveNs_ - latency) > gapAboveNs_) {
      const uint64_t silence = atNs - lastReceiveNs_;
      f_.steps += 1;
      f_.stepSumNs += silence;
      f_.gapSteps += 1;
      f_.gaps += 1;
      f_.worstGapNs = std::max(f_.worstGapNs, silence);
      f_.gapStepsUs += 1;
      f_.gapsUs += 1;
      f_.worstGapUs = std::max(f_.worstGapUs, silence / 1000);
    }
  }
  haveLast_ = false;
  f_.paused = true;
}

void Segment::resume(uint64_t atNs) {
  haveLast_ = false;
  if (f_.spans.empty() || f_.spans.back().endNs != 0) {
    f_.spans.push_back({atNs, 0, 0});
  }
}

void Segment::percentilesInto(SegmentFigures *f) const {
  const ValueCounts::Sorted spacings = spacings_.sorted();
  const uint64_t n = spacings.count();
  if (n != 0) {
    f->spreadLowNs = spacings.atRank(ValueCounts::nearestRank(n, 25, 1000));
    f->spreadHighNs = spacings.atRank(ValueCounts::nearestRank(n, 975, 1000));
    // The platform's indices, worked out in double as its code does (0.975 is not exact).
    // Each step is stored as a double, so that a processor with wider registers (i386's x87)
    // rounds where the platform's arithmetic does, and truncates the same value.
    volatile double scaled = 0.975 * static_cast<double>(n);
    volatile double lessOne = scaled - 1;
    const auto high = static_cast<int64_t>(lessOne);
    const auto low = static_cast<int64_t>(n) - static_cast<int64_t>(scaled);
    if (high >= 0 && low >= 0 && low <= high) {
      f->platformSpreadLowNs = spacings.atRank(static_cast<uint64_t>(low) + 1);
      f->platformSpreadHighNs = spacings.atRank(static_cast<uint64_t>(high) + 1);
    }
    const uint64_t t = config_.intervalNs;
    const uint64_t lowest = spacings_.min();
    const uint64_t highest = spacings_.max();
    f->jitterNs = {spacings.distanceAtRank(t, ValueCounts::nearestRank(n, 1, 2)),
                   spacings.distanceAtRank(t, ValueCounts::nearestRank(n, 95, 100)),
                   std::max(t > lowest ? t - lowest : 0, highest > t ? highest - t : 0), n};
  }
  const ValueCounts::Sorted latencies = latencies_.sorted();
  const uint64_t m = latencies.count();
  if (m != 0) {
    f->latencyNs = {latencies.atRank(ValueCounts::nearestRank(m, 1, 2)),
                    latencies.atRank(ValueCounts::nearestRank(m, 95, 100)), latencies_.max(), m};
  }
}

// The Allan deviation of each value kept, with the mean step as the sample interval: a value
// sampled at the rate the segment measured.
void Segment::noiseInto(SegmentFigures *f) const {
  if (noiseValues_[0] == nullptr || f->steps == 0) {
    return;
  }
  const double intervalS = static_cast<double>(f->stepSumNs) / static_cast<double>(f->steps) / 1e9;
  for (int a = 0; a < f->axes && a < 3; ++a) {
    const std::vector<float> &values = *noiseValues_[a];
    f->noise[a] = noise::characterise(
        noise::allanDeviation(values.data(), values.size(), intervalS), values.size(), intervalS);
  }
}

void Segment::close(uint64_t endNs) {
  if (closed_) {
    return;
  }
  percentilesInto(&f_);
  noiseInto(&f_);
  for (auto &values : noiseValues_) {
    values.reset();
  }
  spacings_.clear();
  latencies_.clear();
  closed_ = true;
  endNs_ = endNs;
}

SegmentFigures Segment::figures() const {
  SegmentFigures f = f_;
  if (!closed_) {
    percentilesInto(&f);
    noiseInto(&f);
  }
  return f;
}

void SensorStream::identify(uint8_t type, const std::string &name, Reporting reporting) {
  loose_.sensorType = type;
  loose_.sensor = name;
  loose_.reporting = reporting;
  loose_.index = -1;
}

void SensorStream::configure(SegmentConfig config, const Accepted &a) {
  close(config.startNs);
  intervalNs_ = a.done ? 0 : config.intervalNs;
  if (a.done) {
    sampling_ = false;
    return;
  }
  sampling_ = true;
  requestedHz_ = a.requestedHz;
  inForceHz_ = a.inForceHz;
  latencyNs_ = a.requestedLatencyNs;
  config.index = a.judged ? judged_++ : -1;
  if (!a.judged) {
    config.intervalNs = 0;  // nothing to judge against
  }
  segments_.emplace_back(std::move(config), countsCap_);
  open_ = configured_ = static_cast<long>(segments_.size()) - 1;
  if (!a.forwarding) {
    segments_.back().pause(segments_.back().config().startNs);
  }
}

void SensorStream::close(uint64_t endNs) {
  if (open_ >= 0) {
    segments_[static_cast<size_t>(open_)].close(endNs);
    open_ = -1;
  }
}

void SensorStream::pause(uint64_t atNs) {
  if (open_ >= 0) {
    segments_[static_cast<size_t>(open_)].pause(atNs);
  }
}

void SensorStream::resume(uint64_t atNs) {
  if (open_ >= 0) {
    segments_[static_cast<size_t>(open_)].resume(atNs);
  }
}

void SensorStream::batch(const ReceivedBatch &header, const ReceivedSamples &s) {
  batches_ += 1;
  received_ += s.count;
  axes_ = s.axes;
  if (open_ < 0) {
    SegmentConfig c = loose_;
    c.startNs = header.receiveNs;
    segments_.emplace_back(std::move(c), countsCap_);
    open_ = static_cast<long>(segments_.size()) - 1;
  }
  segments_[static_cast<size_t>(open_)].batch(header, s);
  if (s.axes > 0 && s.values != nullptr) {
    for (size_t i = 0; i < s.count; ++i) {
      const vrx_sens_sample_s_v01 &v = s.values[i];
      const bool changed =
          v.x != lastValue_[0] || (s.axes == 3 && (v.y != lastValue_[1] || v.z != lastValue_[2]));
      changes_ += changed && haveValue_ ? 1 : 0;
      haveValue_ = true;
      lastValue_[0] = v.x;
      lastValue_[1] = v.y;
      lastValue_[2] = v.z;
    }
  }
}

StreamFigures SensorStream::figures() const {
  StreamFigures out;
  out.received = received_;
  out.batches = batches_;
  out.axes = axes_;
  out.changes = changes_;
  out.requestedHz = requestedHz_;
  out.inForceHz = inForceHz_;
  out.intervalNs = sampling_ ? intervalNs_ : 0;
  out.requestedLatencyNs = latencyNs_;
  ValueStats values[3];
  for (const Segment &segment : segments_) {
    const SegmentFigures &f = segment.running();
    out.gaps += f.gaps;
    out.overlaps += f.disorder;
    for (int a = 0; a < 3; ++a) {
      values[a].merge(f.axis[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    out.values[a] = axisOf(values[a]);
  }
  // The rate, jitter and latency of the last configuration, or of what came without one.
  const long last = configured_ >= 0 ? configured_ : static_cast<long>(segments_.size()) - 1;
  if (last >= 0) {
    const SegmentFigures f = segments_[static_cast<size_t>(last)].figures();
    if (f.steps != 0) {
      out.measuredHz = static_cast<double>(f.steps) * 1e9 / static_cast<double>(f.stepSumNs);
    }
    const SegmentConfig &c = segments_[static_cast<size_t>(last)].config();
    if (c.reporting == Reporting::kContinuous && c.intervalNs != 0) {
      out.jitterNs = f.jitterNs;
    }
    out.latencyNs = f.latencyNs;
    for (int a = 0; a < 3; ++a) {
      out.noise[a] = f.noise[a];
    }
    out.future = f.future;
    out.futureMaxNs = f.futureWorstNs;
  }
  return out;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// The checks' rules: each judges one segment's figures against its limit, or says why it
// cannot. A continuous sensor that delivered nothing by the time its first sample was due
// fails every check that needs samples; one that had no time to deliver is not judged.
#include "orvelt_checks/checks.h"

#include <chre.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <optional>

#include "check_limits.h"

namespace orvelt::session {

namespace {

using Outcome = Verdict::Outcome;
using Figures = SegmentFigures;

constexpr double kGravity = 9.80665;
constexpr double kPi = 3.14159265358979323846;

std::string ms(double ns) {
  char out[32];
  if (std::fabs(ns) >= 1e9) {
    std::snprintf(out, sizeof(out), "%.3f s", ns / 1e9);
  } else if (std::fabs(ns) >= 1e6 || ns == 0) {
    std::snprintf(out, sizeof(out), "%.1f ms", ns / 1e6);
  } else {
    std::snprintf(out, sizeof(out), "%.1f us", ns / 1e3);
  }
  return out;
}

std::string num(double v, const char *format = "%.4g") {
  char out[32];
  std::snprintf(out, sizeof(out), format, v);
  return out;
}

std::string samplesOf(uint64_t n, uint64_t of) {
  return std::to_string(n) + " of " + std::to_string(of) + " samples";
}

bool isAccel(uint8_t t) {
  return t == CHRE_SENSOR_TYPE_ACCELEROMETER || t == CHRE_SENSOR_TYPE_UNCALIBRATED_ACCELEROMETER;
}
bool isGyro(uint8_t t) {
  return t == CHRE_SENSOR_TYPE_GYROSCOPE || t == CHRE_SENSOR_TYPE_UNCALIBRATED_GYROSCOPE;
}
bool isMag(uint8_t t) {
  return t == CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD ||
         t == CHRE_SENSOR_TYPE_UNCALIBRATED_GEOMAGNETIC_FIELD;
}
bool isPressure(uint8_t t) { return t == CHRE_SENSOR_TYPE_PRESSURE; }

// What each check needs, by the sensor's type.
Needs continuous(const Profile &, uint8_t) { return Needs::kContinuous; }
Needs anySensor(const Profile &, uint8_t) { return Needs::kAnySensor; }
Needs restingNorm(const Profile &, uint8_t t) {  // magnitude: gravity, or no turn at rest
  return t == CHRE_SENSOR_TYPE_ACCELEROMETER || t == CHRE_SENSOR_TYPE_GYROSCOPE ? Needs::kContinuous
                                                                                : Needs::kNothing;
}
Needs pressure(const Profile &, uint8_t t) {
  return isPressure(t) ? Needs::kContinuous : Needs::kNothing;
}
Needs noise(const Profile &profile, uint8_t t) {
  if (profile.platform) {
    // The platform's: no limit for the uncalibrated accelerometer, none (unlimited) for the
    // uncalibrated gyroscope and magnetometer; hifi adds the magnetometer and pressure.
    return t == CHRE_SENSOR_TYPE_ACCELEROMETER || t == CHRE_SENSOR_TYPE_GYROSCOPE ||
                   (profile.hifi && (t == CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD || isPressure(t)))
               ? Needs::kContinuous
               : Needs::kNothing;
  }
  return isAccel(t) || isGyro(t) || (profile.hifi && (isMag(t) || isPressure(t)))
             ? Needs::kContinuous
             : Needs::kNothing;
}
Needs density(const Profile &, uint8_t t) {  // noise-density: what a data sheet gives one of
  return isAccel(t) || isGyro(t) || isPressure(t) ? Needs::kContinuous : Needs::kNothing;
}
// jitter: the platform's sensor types (accelerometer, magnetometer, gyroscope, calibrated or
// not, pressure); ours, every sensor that samples at an interval.
Needs spacing(const Profile &profile, uint8_t t) {
  return !profile.platform || isAccel(t) || isGyro(t) || isMag(t) || isPressure(t)
             ? Needs::kContinuous
             : Needs::kNothing;
}
// ordering: the platform's for sensors that sample at an interval; ours for every sensor.
Needs order(const Profile &profile, uint8_t) {
  return profile.platform ? Needs::kContinuous : Needs::kAnySensor;
}
bool always(const Profile &) { return true; }
bool hifiOnly(const Profile &profile) { return profile.hifi; }

}  // namespace

class CheckJudge {
 public:
  const Profile &profile;
  const SegmentConfig &c;
  const Figures &f;
  uint64_t durationNs;
  double hzRequested;

  // A verdict on the comparison ok, value against limit.
  Verdict verdict(CheckId id, bool ok, double value, double limit, const char *unit, uint64_t count,
                  std::string detail) const {
    Verdict v;
    v.sensor = c.sensor;
    v.sensorType = c.sensorType;
    v.segment = c.index;
    const CheckRow &row = checkRow(id);
    v.check = row.name;
    v.id = id;
    v.profile = profile.name;
    v.outcome = ok ? Outcome::kPassed : Outcome::kFailed;
    v.enforced = row.enforced(profile);
    v.value = value;
    v.limit = limit;
    v.unit = unit;
    v.count = count;
    v.detail = std::move(detail);
    return v;
  }
  Verdict notJudged(CheckId id, std::string why) const {
    Verdict v = verdict(id, false, 0, 0, "", 0, std::move(why));
    v.outcome = Outcome::kNotJudged;
    return v;
  }

  // A value check fails on any value that is NaN or infinite among those it reads: no figure
  // of them holds, and none is a pass.
  template <typename... Stats>
  std::optional<Verdict> nonFinite(CheckId id, const Stats &...values) const {
    const uint64_t bad = (values.nonFinite + ...);
    const uint64_t all = ((values.nonFinite + values.count) + ...);
    if (bad == 0) {
      return std::nullopt;
    }
    return verdict(id, false, static_cast<double>(bad), 0, "values", all,
                   std::to_string(bad) + " of " + std::to_string(all) +
                       " values not finite (NaN or infinite)");
  }

  Verdict frequency() const {
    const CheckId id = CheckId::kFrequency;
    if (f.steps == 0) {
      return notJudged(id, "fewer than two samples in a row");
    }
    // 0.9 f_req < steps / sum < 2.2 f_req, with f_req = 1 / T.
    const int64_t stepsT10 =
        limits::mul(limits::mul(limits::clampNs(f.steps), 10), limits::clampNs(c.intervalNs));
    const int64_t sum = limits::clampNs(f.stepSumNs);
    const bool low = stepsT10 <= limits::mul(sum, 9);
    const bool high = stepsT10 >= limits::mul(sum, 22);
    const double measured = static_cast<double>(f.steps) * 1e9 / static_cast<double>(f.stepSumNs);
    const double limit = (high ? 2.2 : 0.9) * hzRequested;
    return verdict(id, !low && !high, measured, limit, "Hz", f.steps,
                   "measured " + num(measured, "%.6g") + " Hz, allowed above " +
                       num(0.9 * hzRequested, "%.6g") + " and below " +
                       num(2.2 * hzRequested, "%.6g") + " Hz");
  }

  Verdict jitter() const {
    const CheckId id = CheckId::kJitter;
    if (f.steps == 0) {
      return notJudged(id, "no spacing between samples");
    }
    // The spacings' 2.5-97.5 percentile range <= 2 x T x 2%: 25 range <= T. Ours by nearest
    // ranks; the platform's between the sorted spacings at n - (int)(0.975 n) and
    // (int)(0.975 n - 1).
    const uint64_t low = profile.platform ? f.platformSpreadLowNs : f.spreadLowNs;
    const uint64_t high = profile.platform ? f.platformSpreadHighNs : f.spreadHighNs;
    const uint64_t range = high - low;
    const bool ok = limits::mul(limits::clampNs(range), 25) <= limits::clampNs(c.intervalNs);
    const double limit = static_cast<double>(c.intervalNs) / 25;
    return verdict(id, ok, static_cast<double>(range) / 1e6, limit / 1e6, "ms", f.steps,
                   "spacings' 2.5-97.5 percentile range " + ms(static_cast<double>(range)) + " (" +
                       ms(static_cast<double>(low)) + " to " + ms(static_cast<double>(high)) +
                       "), limit " + ms(limit) + (profile.hifi ? "" : " (reported, not enforced)"));
  }

  Verdict eventGap() const {
    const CheckId id = CheckId::kEventGap;
    const uint64_t steps = profile.platform ? f.gapStepsUs : f.gapSteps;
    if (steps == 0) {
      return notJudged(id, "fewer than three samples: the first is not judged");
    }
    // Ours: steps in ns, ceil(min(20, 2% of the events after the first)) tolerated. The
    // platform's: steps truncated to whole microseconds, ceil(min(20, 2% of all events)).
    const uint64_t events = profile.platform ? f.samples : f.samples - 1;
    const uint64_t tolerated = std::min<uint64_t>(20, (events + 49) / 50);
    const uint64_t gaps = profile.platform ? f.gapsUs : f.gaps;
    const double gapNs = profile.platform ? 1.8 * static_cast<double>(c.intervalNs / 1000) * 1000
                                          : 1.8 * static_cast<double>(c.intervalNs);
    std::string detail = std::to_string(gaps) + " gaps longer than " + ms(gapNs) + " in " +
                         std::to_string(steps) + " steps (" + std::to_string(tolerated) +
                         " tolerated)";
    if (gaps != 0) {
      detail += ", longest " + ms(profile.platform ? static_cast<double>(f.worstGapUs) * 1000
                                                   : static_cast<double>(f.worstGapNs));
    }
    return verdict(id, gaps <= tolerated, static_cast<double>(gaps), static_cast<double>(tolerated),
                   "gaps", steps, detail);
  }

  Verdict ordering() const {
    const CheckId id = CheckId::kOrdering;
    if (f.samples < 2) {
      return notJudged(id, "fewer than two samples");
    }
    // Ours: a sample not after every one before it; the platform's: before one of them (equal
    // times pass).
    if (profile.platform) {
      return verdict(id, f.regress == 0, static_cast<double>(f.regress), 0, "samples", f.samples,
                     samplesOf(f.regress, f.samples) + " before a sample before them");
    }
    return verdict(id, f.disorder == 0, static_cast<double>(f.disorder), 0, "samples", f.samples,
                   samplesOf(f.disorder, f.samples) + " not after every sample before them");
  }

  // timestamp-sync and clock-source: every sample no older than the bound and not in the
  // future.
  Verdict timestamps(CheckId id) const {
    const bool sync = id == CheckId::kTimestampSync;
    const bool platform = sync && profile.platform;
    const uint64_t late = platform ? f.platformSyncLate : sync ? f.syncLate : f.clockLate;
    const double bound = limits::nsOf(platform ? limits::platformSyncBound90(c)
                                      : sync   ? limits::syncBound90(c)
                                               : limits::clockBound90(c),
                                      90);
    const uint64_t bad = late + f.future;
    std::string detail;
    if (late != 0) {
      detail = samplesOf(late, f.samples) + " older than " + ms(bound) + ", worst " +
               ms(static_cast<double>(f.latencyMaxNs));
    }
    if (f.future != 0) {
      detail += (detail.empty() ? "" : "; ") + samplesOf(f.future, f.samples) +
                " stamped after their receipt (timestamps in the future), by up to " +
                ms(static_cast<double>(f.futureWorstNs));
    }
    if (bad == 0) {
      detail = "every sample of " + std::to_string(f.samples) + " within " + ms(bound) +
               " before its receipt, worst " + ms(static_cast<double>(f.latencyMaxNs));
    }
    return verdict(id, bad == 0, static_cast<double>(f.latencyMaxNs) / 1e6, bound / 1e6, "ms", bad,
                   detail);
  }

  // event-count of one span of forwarding, from start to end: its verdict, or none when the
  // span leaves no usable time.
  std::optional<Verdict> spanCount(uint64_t spanNs, uint64_t samples) const {
    const CheckId id = CheckId::kEventCount;
    // 9 usable = 9 duration - max(9 s, 9 (400 ms + 2 Tmax)) - 9 s.
    const int64_t lead9 = std::max(limits::kSecond * 9, limits::firstSampleBound9(c));
    const int64_t usable9 = limits::add(
        limits::add(limits::mul(limits::clampNs(spanNs), 9), -lead9), -limits::kSecond * 9);
    if (usable9 <= 0) {
      return std::nullopt;
    }
    const int64_t t = limits::clampNs(c.intervalNs);
    const int64_t n = limits::clampNs(samples);
    std::string how;
    // Batching whenever B = min(fifo x T, L) > 0, the count due floored, as the platform
    // counts: n >= floor(0.8 usable / T) streaming, n >= floor((floor(usable / B) B - B / 5) / T)
    // batching.
    int64_t b = limits::clampNs(c.latencyNs);
    if (c.fifoDepth != 0) {
      b = std::min(b, limits::mul(c.fifoDepth, t));
    }
    int64_t due = 0;
    if (b == 0) {  // 45 T due <= 4 (9 usable)
      due = limits::mul(usable9, 4) / limits::mul(t, 45);
      how = "streaming";
    } else {  // 5 T due <= 5 floor(usable / B) B - B
      const int64_t batches = usable9 / limits::mul(b, 9);
      const int64_t span5 = limits::add(limits::mul(limits::mul(batches, b), 5), -b);
      due = span5 <= 0 ? 0 : span5 / limits::mul(t, 5);
      how = "batching by " + ms(static_cast<double>(b));
    }
    return verdict(id, n >= due, static_cast<double>(samples), static_cast<double>(due), "samples",
                   samples,
                   std::to_string(samples) + " samples, at least " + std::to_string(due) +
                       " due in " + ms(limits::nsOf(usable9, 9)) + " of usable time (" + how + ")");
  }

  // Each span with forwarding on is judged alone: the segment fails when one fails.
  Verdict eventCount() const {
    const CheckId id = CheckId::kEventCount;
    if (!f.spansKnown) {
      return notJudged(id, "forwarding was off during the segment for a time the host did not see");
    }
    const uint64_t end = c.startNs + durationNs;
    std::optional<Verdict> worst;
    size_t judged = 0;
    for (size_t k = 0; k < f.spans.size(); ++k) {
      const SegmentFigures::Span &s = f.spans[k];
      const uint64_t to = s.endNs != 0 ? s.endNs : end;
      std::optional<Verdict> v = spanCount(to > s.startNs ? to - s.startNs : 0, s.samples);
      if (!v) {
        continue;
      }
      ++judged;
      if (f.spans.size() > 1) {
        v->detail += " in span " + std::to_string(k + 1) + " of " + std::to_string(f.spans.size()) +
                     " with forwarding on";
      }
      if (!worst || (!v->passed() && worst->passed())) {
        worst = std::move(v);
      }
    }
    if (!worst) {
      const int64_t lead9 = std::max(limits::kSecond * 9, limits::firstSampleBound9(c));
      return notJudged(
          id,
          (f.spans.size() > 1 ? "no span with forwarding on of the segment's " : "the segment's ") +
              ms(static_cast<double>(durationNs)) + " leave no usable time (more than " +
              ms(limits::nsOf(lead9, 9) + 1e9) + " needed)");
    }
    return *worst;
  }

  Verdict firstSample() const {
    const CheckId id = CheckId::kFirstSample;
    const uint64_t delay = f.firstTimeNs > c.startNs ? f.firstTimeNs - c.startNs : 0;
    const int64_t bound9 = limits::firstSampleBound9(c);
    const bool ok = limits::mul(limits::clampNs(delay), 9) <= bound9;
    return verdict(id, ok, static_cast<double>(delay) / 1e6, limits::nsOf(bound9, 9) / 1e6, "ms", 1,
                   "first sample " + ms(static_cast<double>(delay)) +
                       " after the configuration, limit " + ms(limits::nsOf(bound9, 9)));
  }

  Verdict magnitude() const {
    const CheckId id = CheckId::kMagnitude;
    if (const auto bad = nonFinite(id, f.norm)) {
      return *bad;
    }
    const double mean = f.norm.mean();
    if (c.sensorType == CHRE_SENSOR_TYPE_ACCELEROMETER) {
      const double off = std::fabs(mean - kGravity);
      return verdict(id, off <= 1.5, off, 1.5, "m/s^2", f.norm.count,
                     "mean norm " + num(mean, "%.6g") + " m/s^2, " + num(off) +
                         " from standard gravity, limit 1.5");
    }
    return verdict(id, mean <= 1.5, mean, 1.5, "rad/s", f.norm.count,
                   "mean norm " + num(mean) + " rad/s at rest, limit 1.5");
  }

  Verdict mean() const {
    const CheckId id = CheckId::kMean;
    if (const auto bad = nonFinite(id, f.axis[0])) {
      return *bad;
    }
    const double m = f.axis[0].mean();
    const bool ok = m >= 1013.25 - 400 && m <= 1013.25 + 100;
    return verdict(id, ok, m, m < 1013.25 ? 1013.25 - 400 : 1013.25 + 100, "hPa", f.axis[0].count,
                   "mean " + num(m, "%.2f") + " hPa, allowed 613.25 to 1113.25");
  }

  Verdict stdDev() const {
    const CheckId id = CheckId::kStdDev;
    if (const auto bad = nonFinite(id, f.axis[0], f.axis[1], f.axis[2])) {
      return *bad;
    }
    if (f.axis[0].count < 2) {
      return notJudged(id, "fewer than two samples");
    }
    const double root = std::sqrt(hzRequested);
    double limit = 0;
    const char *unit = "";
    if (isAccel(c.sensorType)) {
      limit = profile.hifi ? 2 * root * 9.81 * 0.0004 : 1.0;
      unit = "m/s^2";
    } else if (isGyro(c.sensorType)) {
      limit = profile.hifi ? 2 * root * 0.014 * kPi / 180 : 0.5;
      unit = "rad/s";
    } else if (isMag(c.sensorType)) {
      limit = 2.0;
      unit = "uT";
    } else {
      limit = 4 * 0.02 * root;
      unit = "hPa";
    }
    static const char *const kAxes[] = {"x", "y", "z"};
    int worst = 0;
    for (int a = 1; a < f.axes; ++a) {
      worst = f.axis[a].sd() > f.axis[worst].sd() ? a : worst;
    }
    const double sd = f.axis[worst].sd();
    return verdict(id, sd <= limit, sd, limit, unit, f.axis[worst].count,
                   "largest sd " + num(sd) + " " + unit + (f.axes > 1 ? " (" : "") +
                       (f.axes > 1 ? kAxes[worst] : "") + (f.axes > 1 ? ")" : "") + ", limit " +
                       num(limit) + " " + unit);
  }

  Verdict initialValue() const {
    const CheckId id = CheckId::kInitialValue;
    if (const auto bad = nonFinite(id, f.early, f.later)) {
      return *bad;
    }
    // The first samples within 2 s of the first against the rest: the platform's window holds
    // a sample exactly 2 s after the first (t - t0 <= 2 s), ours does not. No sample after it
    // fails once one had time to come (2 s, then L' + 2.5 Tmax); before, it is not judged.
    const auto sumOf = [](const MeanStats &m) { return m.mean() * static_cast<double>(m.count); };
    const uint64_t edge = profile.platform ? f.atTwoSeconds.count : 0;
    const uint64_t earlyCount = f.early.count + edge;
    const uint64_t laterCount = f.later.count - edge;
    const double edgeSum = profile.platform ? sumOf(f.atTwoSeconds) : 0;
    const double early = (sumOf(f.early) + edgeSum) / static_cast<double>(earlyCount);
    const uint64_t end = c.startNs + durationNs;
    const uint64_t since = end > f.firstTimeNs ? end - f.firstTimeNs : 0;
    if (laterCount == 0 && limits::mul(limits::clampNs(since), 90) <=
                               limits::add(limits::kSecond * 180, limits::clockBound90(c))) {
      return notJudged(id, "no sample after the first 2 s yet");
    }
    if (laterCount == 0) {
      return verdict(id, false, 0, 3.0, "hPa", earlyCount,
                     "no sample after the first 2 s of " + std::to_string(earlyCount));
    }
    const double later = (sumOf(f.later) - edgeSum) / static_cast<double>(laterCount);
    const double off = std::fabs(early - later);
    return verdict(id, off <= 3.0, off, 3.0, "hPa", earlyCount,
                   "first 2 s mean " + num(early, "%.2f") + " hPa, the rest's " +
                       num(later, "%.2f") + " hPa, limit 3 hPa apart");
  }

  // The white noise density of each value against a data sheet's figure: the high-fidelity
  // sensors' 400 ug/sqrt(Hz) and 0.014 deg/s/sqrt(Hz), and 0.02 hPa/sqrt(Hz), in the data
  // sheet's units (orvelt_noise/allan.h).
  Verdict noiseDensity() const {
    const CheckId id = CheckId::kNoiseDensity;
    const noise::DataSheetUnits units = noise::dataSheetUnits(c.sensorType);
    const double limit = isAccel(c.sensorType) ? 400 : isGyro(c.sensorType) ? 0.014 : 2;
    if (!f.noise[0].known) {
      if (f.noise[0].samples < 20) {
        Verdict v = notJudged(id, "fewer than 20 samples for an Allan deviation");
        v.shortByRule = true;
        return v;
      }
      return notJudged(id, "no noise: the values do not change");
    }
    static const char *const kAxes[] = {"x", "y", "z"};
    int worst = 0;
    bool allKnown = true;
    for (int a = 0; a < f.axes && a < 3; ++a) {
      allKnown = allKnown && f.noise[a].known;
      worst = f.noise[a].density > f.noise[worst].density ? a : worst;
    }
    const double density = f.noise[worst].density * units.densityScale;
    // A value without a figure (constant) or one that is no number fails: nothing shows it
    // is within the limit.
    const bool ok = allKnown && density <= limit;
    return verdict(id, ok, density, limit, units.density.c_str(), f.noise[worst].samples,
                   "largest noise density " + num(density) + " " + units.density +
                       (f.axes > 1 ? std::string(" (") + kAxes[worst] + ")" : "") + ", limit " +
                       num(limit) + " " + units.density + ", from the Allan deviation of " +
                       std::to_string(f.noise[worst].samples) + " samples");
  }

  Verdict batchHeader() const {
    const CheckId id = CheckId::kBatchHeader;
    std::string detail = std::to_string(f.badHeaders) + " of " + std::to_string(f.batches) +
                         " batches with a bad header";
    if (f.badHeaders != 0) {
      detail += ", the first: " + f.firstBadHeader;
    }
    return verdict(id, f.badHeaders == 0, static_cast<double>(f.badHeaders), 0, "batches",
                   f.batches, detail);
  }
};

namespace {

// The check table, in CheckId's order.
constexpr CheckRow kChecks[] = {
    {CheckId::kFrequency, "frequency", continuous,
     [](const CheckJudge &j) { return j.frequency(); }, always, false},
    {CheckId::kJitter, "jitter", spacing, [](const CheckJudge &j) { return j.jitter(); }, hifiOnly,
     false},
    {CheckId::kEventGap, "event-gap", continuous, [](const CheckJudge &j) { return j.eventGap(); },
     always, false},
    {CheckId::kOrdering, "ordering", order, [](const CheckJudge &j) { return j.ordering(); },
     always, false},
    {CheckId::kTimestampSync, "timestamp-sync", anySensor,
     [](const CheckJudge &j) { return j.timestamps(CheckId::kTimestampSync); }, always, true},
    {CheckId::kClockSource, "clock-source", anySensor,
     [](const CheckJudge &j) { return j.timestamps(CheckId::kClockSource); }, always, true},
    {CheckId::kEventCount, "event-count", continuous,
     [](const CheckJudge &j) { return j.eventCount(); }, always, false},
    {CheckId::kFirstSample, "first-sample", continuous,
     [](const CheckJudge &j) { return j.firstSample(); }, always, false},
    {CheckId::kMagnitude, "magnitude", restingNorm,
     [](const CheckJudge &j) { return j.magnitude(); }, always, false},
    {CheckId::kMean, "mean", pressure, [](const CheckJudge &j) { return j.mean(); }, always, false},
    {CheckId::kStdDev, "std-dev", noise, [](const CheckJudge &j) { return j.stdDev(); }, always,
     false},
    {CheckId::kInitialValue, "initial-value", pressure,
     [](const CheckJudge &j) { return j.initialValue(); }, always, false},
    {CheckId::kBatchHeader, "batch-header", anySensor,
     [](const CheckJudge &j) { return j.batchHeader(); }, always, false},
    {CheckId::kNoiseDensity, "noise-density", density,
     [](const CheckJudge &j) { return j.noiseDensity(); }, always, false},
};

constexpr bool inIdOrder() {
  for (size_t k = 0; k < std::size(kChecks); ++k) {
    if (static_cast<size_t>(kChecks[k].id) != k) {
      return false;
    }
  }
  return std::size(kChecks) == static_cast<size_t>(CheckId::kNoiseDensity) + 1;
}
static_assert(inIdOrder(), "a row for every check, in CheckId's order");

}  // namespace

const CheckRow &checkRow(CheckId id) { return kChecks[static_cast<size_t>(id)]; }

std::vector<Verdict> judge(const Profile &profile, const Segment &segment, uint64_t nowNs) {
  const SegmentConfig &c = segment.config();
  std::vector<Verdict> out;
  if (c.intervalNs == 0) {
    return out;
  }
  const Figures f = segment.figures();
  const uint64_t end = segment.closed() ? segment.endNs() : nowNs;
  const uint64_t duration = end > c.startNs ? end - c.startNs : 0;
  const CheckJudge judge{profile, c, f, duration, 1e9 / static_cast<double>(c.intervalNs)};
  // Nothing received: a failure once the first sample was due and had time to arrive
  // (400 ms + 2 Tmax, plus the latency in force, L' = min(L, fifo x Tmax)), for a sensor that
  // samples at an interval.
  const int64_t due9 = limits::add(limits::firstSampleBound9(c), limits::fifoLatency90(c) / 10);
  const bool overdue =
      c.reporting == Reporting::kContinuous && limits::mul(limits::clampNs(duration), 9) > due9;
  for (const CheckId id : profile.checks) {
    const CheckRow &row = checkRow(id);
    const Needs needs = row.needs(profile, c.sensorType);
    if (needs == Needs::kNothing ||
        (needs == Needs::kContinuous && c.reporting != Reporting::kContinuous)) {
      continue;
    }
    if (f.samples == 0 && !(id == CheckId::kBatchHeader && f.batches != 0)) {
      Verdict v = judge.notJudged(id, "no readings");
      if (f.paused) {
        v.detail = "no readings: forwarding was off";
      } else if (overdue) {
        v.outcome = Outcome::kFailed;
        v.detail = "no readings in " + ms(static_cast<double>(duration)) +
                   ", the first due within " + ms(limits::nsOf(due9, 9));
      } else {
        v.detail = "no readings yet: the first is due within " + ms(limits::nsOf(due9, 9));
      }
      out.push_back(std::move(v));
      continue;
    }
    out.push_back(row.judge(judge));
  }
  return out;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// The stream model: exact percentiles in bounded memory (also past the table's cap, through
// the spilled runs), value statistics without a division a sample, and the summary's figures
// read from the same segments the checks judge.
#include "orvelt_checks/stream.h"

#include <chre.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "orvelt_checks/checks.h"

namespace orvelt::session {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

uint64_t nearest(const std::vector<uint64_t> &sorted, uint64_t num, uint64_t den) {
  return sorted[ValueCounts::nearestRank(sorted.size(), num, den) - 1];
}

// Percentiles and distances against a sorted copy, in memory and past a cap of 16 distinct
// values (runs spilled, merged sixteen at a time and at the query).
TEST(ValueCounts, ExactAgainstASortedCopy) {
  for (const size_t cap : {size_t{16}, ValueCounts::kDefaultCap}) {
    for (const uint64_t spread : {uint64_t{1}, uint64_t{40}, uint64_t{1000000}}) {
      ValueCounts counts(cap);
      std::vector<uint64_t> all;
      std::mt19937_64 random(spread);
      for (int k = 0; k < 20000; ++k) {
        const uint64_t v = 10 * kMs - spread / 2 + random() % spread;
        counts.add(v);
        all.push_back(v);
      }
      counts.add(UINT64_MAX);  // a spacing far past 32 bits keeps its value
      all.push_back(UINT64_MAX);
      std::sort(all.begin(), all.end());
      const ValueCounts::Sorted sorted = counts.sorted();
      ASSERT_EQ(sorted.count(), all.size());
      for (const auto &[num, den] : std::vector<std::pair<uint64_t, uint64_t>>{
               {25, 1000}, {1, 2}, {95, 100}, {975, 1000}, {1, 1}}) {
        EXPECT_EQ(sorted.atRank(ValueCounts::nearestRank(all.size(), num, den)),
                  nearest(all, num, den))
            << "cap " << cap << " spread " << spread << " " << num << "/" << den;
      }
      std::vector<uint64_t> distances;
      for (const uint64_t v : all) {
        distances.push_back(v > 10 * kMs ? v - 10 * kMs : 10 * kMs - v);
      }
      std::sort(distances.begin(), distances.end());
      for (const uint64_t rank : {uint64_t{1}, uint64_t{10000}, uint64_t{19000}}) {
        EXPECT_EQ(sorted.distanceAtRank(10 * kMs, rank), distances[rank - 1])
            << "cap " << cap << " spread " << spread;
      }
      EXPECT_EQ(
          sorted.atMost(10 * kMs),
          static_cast<uint64_t>(std::upper_bound(all.begin(), all.end(), 10 * kMs) - all.begin()));
      EXPECT_EQ(counts.max(), UINT64_MAX);
    }
  }
  const ValueCounts none;
  EXPECT_EQ(none.sorted().atRank(1), 0u);
  EXPECT_EQ(none.sorted().distanceAtRank(5, 1), 0u);
}

// The nearest rank in integers: ceil(n p), at least 1, for the shares the checks use.
TEST(ValueCounts, NearestRank) {
  EXPECT_EQ(ValueCounts::nearestRank(400, 25, 1000), 10u);
  EXPECT_EQ(ValueCounts::nearestRank(401, 25, 1000), 11u);
  EXPECT_EQ(ValueCounts::nearestRank(400, 975, 1000), 390u);
  EXPECT_EQ(ValueCounts::nearestRank(1, 25, 1000), 1u);
  EXPECT_EQ(ValueCounts::nearestRank(UINT64_MAX, 1, 1), UINT64_MAX);
  EXPECT_EQ(ValueCounts::nearestRank(UINT64_MAX, 1, 2), UINT64_MAX / 2 + 1);
}

// Mean and standard deviation from running sums: exact for a small set, as precise as the
// spread for values far from zero (a barometer's 1013 hPa varying in the fifth decimal), and
// the same when two sets are merged as when added to one.
TEST(ValueStats, MeanSpreadBoundsAndMerge) {
  ValueStats none;
  EXPECT_EQ(none.mean(), 0.0);
  EXPECT_EQ(none.sd(), 0.0);

  ValueStats one;
  one.add(-2.5);
  EXPECT_EQ(one.mean(), -2.5);
  EXPECT_EQ(one.sd(), 0.0);
  EXPECT_EQ(one.min, -2.5);
  EXPECT_EQ(one.max, -2.5);

  ValueStats small;
  ValueStats first;
  ValueStats second;
  int k = 0;
  for (double v : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) {
    small.add(v);
    (k++ < 3 ? first : second).add(v);
  }
  EXPECT_DOUBLE_EQ(small.mean(), 5.0);
  EXPECT_DOUBLE_EQ(small.sd(), std::sqrt(32.0 / 7.0));
  EXPECT_EQ(small.min, 2.0);
  EXPECT_EQ(small.max, 9.0);
  first.merge(second);
  EXPECT_DOUBLE_EQ(first.mean(), 5.0);
  EXPECT_DOUBLE_EQ(first.sd(), std::sqrt(32.0 / 7.0));
  EXPECT_EQ(first.min, 2.0);
  EXPECT_EQ(first.max, 9.0);

  ValueStats far;
  for (int i = 0; i < 100000; ++i) {
    far.add(1013.25 + (i % 2 == 0 ? 1e-5 : -1e-5));
  }
  EXPECT_NEAR(far.mean(), 1013.25, 1e-9);
  EXPECT_NEAR(far.sd(), 1e-5, 1e-9);
}

// --- The summary's figures are the checks' ------------------------------------------------

// A sensor's stream fed batch by batch, as the engine feeds it.
struct Stream {
  SensorStream stream;
  Stream() { stream.identify(CHRE_SENSOR_TYPE_ACCELEROMETER, "accel", Reporting::kContinuous); }
  void configure(uint64_t nowNs, uint64_t intervalNs) {
    SegmentConfig c;
    c.sensorType = CHRE_SENSOR_TYPE_ACCELEROMETER;
    c.sensor = "accel";
    c.startNs = nowNs;
    c.intervalNs = intervalNs;
    stream.configure(c, {1e9 / static_cast<double>(intervalNs),
                         1e9 / static_cast<double>(intervalNs), 0, true, false, true});
  }
  //! One batch of the given sample times, received at receiveNs.
  void batch(const std::vector<uint64_t> &times, uint64_t receiveNs) {
    std::vector<vrx_sens_sample_s_v01> values(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      values[i].z = 9.8f + static_cast<float>(i % 3) * 0.01f;
    }
    ReceivedBatch header{receiveNs, times.empty() ? 0 : times[0],
                         static_cast<uint32_t>(times.size()), false, true};
    stream.batch(header, {times.data(), values.data(), times.size(), 3});
  }
};

using Build = std::function<void(Stream &)>;

// Samples every interval (off by up to jitter of it, seeded), batched by `per`, each batch
// received late after its last sample; `drop` leaves out every drop-th.
Build steady(uint64_t startNs, uint64_t intervalNs, int count, double jitter = 0, int per = 1,
             int drop = 0, uint64_t lateNs = 0) {
  return [=](Stream &s) {
    std::mt19937_64 random(count);
    std::uniform_real_distribution<double> off(-jitter, jitter);
    std::vector<uint64_t> times;
    for (int k = 0; k < count; ++k) {
      const auto t = static_cast<uint64_t>(static_cast<double>(startNs + k * intervalNs) +
                                           off(random) * static_cast<double>(intervalNs));
      if (drop == 0 || k % drop != drop - 1) {
        times.push_back(t);
      }
      if (static_cast<int>(times.size()) == per || k == count - 1) {
        if (!times.empty()) {
          s.batch(times, times.back() + lateNs);
        }
        times.clear();
      }
    }
  };
}

TEST(SensorStream, SummaryCountsAreTheChecksFigures) {
  const uint64_t t0 = 10 * kSecond;
  struct Case {
    const char *label;
    Build build;  // configurations and batches
  };
  const auto at = [](uint64_t nowNs, uint64_t intervalNs) {
    return [=](Stream &s) { s.configure(nowNs, intervalNs); };
  };
  const auto all = [](std::vector<Build> steps) {
    return [=](Stream &s) {
      for (const Build &step : steps) {
        step(s);
      }
    };
  };
  const std::vector<Case> cases = {
      {"steady", all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 500)})},
      {"jittered 70%", all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 500, 0.7)})},
      {"dropped", all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 500, 0, 1, 7)})},
      {"late and batched",
       all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 500, 0.1, 25, 0, 80 * kMs)})},
      {"paused", all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 200),
                      [](Stream &s) { s.stream.pause(); },
                      steady(t0 + 5 * kSecond, 10 * kMs, 200)})},
      // The 70%-jitter accelerometer at 100 Hz, then 50 Hz: one count of gaps.
      {"rate changed, jittered",
       all({at(t0, 10 * kMs), steady(t0 + kMs, 10 * kMs, 500, 0.7),
            at(t0 + 5 * kSecond, 20 * kMs), steady(t0 + 5 * kSecond + kMs, 20 * kMs, 250, 0.7)})},
      {"reordered", all({at(t0, 10 * kMs), [=](Stream &s) {
                           s.batch({t0 + 10 * kMs, t0 + 30 * kMs, t0 + 20 * kMs, t0 + 40 * kMs},
                                   t0 + 50 * kMs);
                           s.batch({t0 + 35 * kMs, t0 + 70 * kMs}, t0 + 80 * kMs);
                         }})},
  };
  const Profile &standard = *findProfile("standard");
  for (const Case &c : cases) {
    Stream s;
    c.build(s);
    const uint64_t now = t0 + 20 * kSecond;
    double gaps = 0;
    double disorder = 0;
    double lastRate = 0;
    for (const Segment &segment : s.stream.segments()) {
      for (const Verdict &v : judge(standard, segment, now)) {
        gaps += v.check == "event-gap" ? v.value : 0;
        disorder += v.check == "ordering" ? v.value : 0;
        lastRate = v.check == "frequency" ? v.value : lastRate;
      }
    }
    const StreamFigures f = s.stream.figures();
    EXPECT_EQ(static_cast<double>(f.gaps), gaps) << c.label;
    EXPECT_EQ(static_cast<double>(f.overlaps), disorder) << c.label;
    EXPECT_EQ(f.measuredHz, lastRate) << c.label;
    const SegmentFigures last = s.stream.segments().back().figures();
    EXPECT_EQ(f.latencyNs.max, static_cast<uint64_t>(std::max<int64_t>(last.latencyMaxNs, 0)))
        << c.label;
    EXPECT_EQ(f.jitterNs.count, last.steps) << c.label;
    uint64_t samples = 0;
    for (const Segment &segment : s.stream.segments()) {
      samples += segment.samples();
    }
    EXPECT_EQ(f.received, samples) << c.label;
    EXPECT_EQ(f.values[2].count, samples) << c.label;
    if (std::string(c.label).find("jittered") != std::string::npos) {
      EXPECT_GT(f.gaps, 0u) << c.label;  // the comparison is not of zeros
      EXPECT_GT(f.overlaps, 0u) << c.label;
    }
  }
}

// The figures behind those counts: a gap is a step longer than 1.8 T, exactly; across a pause
// and after a release nothing is judged; the jitter is the spacings' distance from T.
TEST(SensorStream, OneRuleEachSideOfItsLimit) {
  const uint64_t t0 = kSecond;
  Stream s;
  s.configure(t0, 10 * kMs);
  s.batch({t0 + kMs, t0 + 11 * kMs, t0 + 29 * kMs, t0 + 47 * kMs + 1}, t0 + 50 * kMs);
  StreamFigures f = s.stream.figures();
  EXPECT_EQ(f.gaps, 1u);  // 18 ms is 1.8 T: no gap; 18 ms + 1 ns is one
  EXPECT_EQ(f.jitterNs.max, 8 * kMs + 1);
  EXPECT_EQ(f.jitterNs.p50, 8 * kMs);
  s.stream.pause();
  s.batch({t0 + 900 * kMs}, t0 + 910 * kMs);  // across the pause: no spacing
  f = s.stream.figures();
  EXPECT_EQ(f.gaps, 1u);
  EXPECT_EQ(f.jitterNs.count, 3u);
  s.stream.close(t0 + kSecond);  // released: what still comes is counted, not judged
  s.batch({t0 + 1100 * kMs, t0 + 1500 * kMs}, t0 + 1510 * kMs);
  f = s.stream.figures();
  EXPECT_EQ(f.received, 7u);
  EXPECT_EQ(f.gaps, 1u);
  EXPECT_EQ(f.jitterNs.count, 3u);  // the released segment's, kept at its close
  EXPECT_EQ(s.stream.segments().size(), 2u);
  EXPECT_EQ(s.stream.segments().back().config().index, -1);
  EXPECT_TRUE(
      judge(*findProfile("standard"), s.stream.segments().back(), t0 + 2 * kSecond).empty());
}

// A long batch is summed as a run: a NaN or infinity in it is counted apart all the same, and
// the figures are those of the finite values, as for short batches.
TEST(SensorStream, NonFiniteValuesInALongBatchAreCountedApart) {
  for (const size_t n : {size_t{3}, size_t{10}}) {
    Segment segment([] {
      SegmentConfig c;
      c.intervalNs = 10 * kMs;
      return c;
    }());
    std::vector<uint64_t> times;
    std::vector<vrx_sens_sample_s_v01> values(n);
    for (size_t i = 0; i < n; ++i) {
      times.push_back(kSecond + i * 10 * kMs);
      values[i].x = 1;
      values[i].y = i == 1 ? NAN : 2;
      values[i].z = i == 2 ? INFINITY : 3;
    }
    segment.batch({kSecond + n * 10 * kMs, kSecond, static_cast<uint32_t>(n), false, true},
                  {times.data(), values.data(), n, 3});
    const SegmentFigures f = segment.figures();
    EXPECT_EQ(f.axis[0].count, n) << n;
    EXPECT_EQ(f.axis[1].nonFinite, 1u) << n;
    EXPECT_EQ(f.axis[1].count, n - 1) << n;
    EXPECT_EQ(f.axis[2].nonFinite, 1u) << n;
    EXPECT_EQ(f.axis[2].mean(), 3.0) << n;
    EXPECT_EQ(f.norm.nonFinite, 2u) << n;
    EXPECT_EQ(f.norm.count, n - 2) << n;
    EXPECT_EQ(f.axis[1].sd(), 0.0) << n;
  }
}

}  // namespace
}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// Each check against synthetic streams just either side of its limit: the verdict flips there
// and only there. Durations are chosen so that the limits fall on whole nanoseconds (T = 9 ms
// makes Tmax 10 ms), and values on the float grid the samples carry.
#include "orvelt_checks/checks.h"

#include <chre.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvelt::session {
namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kStart = 100 * kSecond;  // when the segment's configuration was accepted

using Outcome = Verdict::Outcome;

SegmentConfig config(uint64_t intervalNs, uint64_t latencyNs = 0,
                     uint8_t type = CHRE_SENSOR_TYPE_ACCELEROMETER) {
  SegmentConfig c;
  c.sensorType = type;
  c.sensor = "s";
  c.startNs = kStart;
  c.intervalNs = intervalNs;
  c.latencyNs = latencyNs;
  return c;
}

// A stream fed as the engine feeds it: one batch per sample unless said otherwise, each
// received `latency` after its sample.
struct Feed {
  std::shared_ptr<Segment> owner;  // a segment holds its counts: copies share it
  Segment &stream;
  int axes = 3;
  explicit Feed(SegmentConfig c, int axes = 3)
      : owner(std::make_shared<Segment>(std::move(c))), stream(*owner), axes(axes) {}
  Feed &at(uint64_t t, int64_t latency = 0, float x = 0, float y = 0, float z = 9.80665f) {
    const uint64_t recv = static_cast<uint64_t>(static_cast<int64_t>(t) + latency);
    vrx_sens_sample_s_v01 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    stream.batch({recv, t, 1, axes == 0, true}, {&t, axes == 0 ? nullptr : &v, 1, axes});
    return *this;
  }
  //! n samples spaced by step from first.
  Feed &even(uint64_t first, uint64_t step, int n) {
    for (int k = 0; k < n; ++k) {
      at(first + static_cast<uint64_t>(k) * step);
    }
    return *this;
  }
};

// The verdict of one check by the profile, the stream judged at now.
Verdict verdictOf(const Segment &stream, const char *check, const char *profile = "standard",
                  uint64_t now = 0) {
  const Profile *p = findProfile(profile);
  EXPECT_NE(p, nullptr) << profile;
  for (const Verdict &v : judge(*p, stream, now)) {
    if (v.check == check) {
      return v;
    }
  }
  ADD_FAILURE() << "no " << check << " verdict under " << profile;
  return {};
}

struct Case {
  const char *label;
  std::function<Feed()> feed;
  Outcome outcome;
};

void expectCases(const char *check, const std::vector<Case> &cases,
                 const char *profile = "standard", uint64_t now = 0) {
  for (const Case &c : cases) {
    const Feed f = c.feed();
    const Verdict v = verdictOf(f.stream, check, profile, now);
    EXPECT_EQ(v.outcome, c.outcome) << check << ": " << c.label << ": " << v.detail;
  }
}

TEST(Checks, Frequency) {
  // T = 9 ms: f must be above 0.9 f_req, a step shorter than 10 ms; T = 22 ms: below 2.2 f_req,
  // a step longer than 10 ms.
  expectCases(
      "frequency",
      {
          {"step 10 ms - 1 ns", [] { return Feed(config(9 * kMs)).even(kStart, 10 * kMs - 1, 50); },
           Outcome::kPassed},
          {"step 10 ms", [] { return Feed(config(9 * kMs)).even(kStart, 10 * kMs, 50); },
           Outcome::kFailed},
          {"step 10 ms + 1 ns at 22 ms",
           [] { return Feed(config(22 * kMs)).even(kStart, 10 * kMs + 1, 50); }, Outcome::kPassed},
          {"step 10 ms at 22 ms", [] { return Feed(config(22 * kMs)).even(kStart, 10 * kMs, 50); },
           Outcome::kFailed},
          // Over the steps' sum, not their mean of rates: 9 and 11 ms average 10 ms.
          {"steps 9 and 11 ms",
           [] {
             Feed f(config(9 * kMs));
             for (int k = 0; k < 20; ++k) {
               f.at(kStart + static_cast<uint64_t>(k) * 20 * kMs);
               f.at(kStart + static_cast<uint64_t>(k) * 20 * kMs + 9 * kMs);
             }
             f.at(kStart + 400 * kMs);  // 40 steps of 10 ms on average: 0.9 f_req exactly
             return f;
           },
           Outcome::kFailed},
          {"one sample", [] { return Feed(config(9 * kMs)).even(kStart, kMs, 1); },
           Outcome::kNotJudged},
      });
}

TEST(Checks, JitterIsEnforcedOnlyInTheHifiProfile) {
  // T = 25 ms: the spacings' 2.5-97.5 percentile range may be 2 x 2% x T = 1 ms.
  const auto spread = [](uint64_t low, uint64_t high, int outliers) {
    // 400 spacings: 200 of T - low, 200 - outliers of T + high, and outliers of 2 T at the top.
    Feed f(config(25 * kMs));
    uint64_t t = kStart;
    f.at(t);
    for (int k = 0; k < 400; ++k) {
      const uint64_t step = k < 200              ? 25 * kMs - low
                            : k < 400 - outliers ? 25 * kMs + high
                                                 : 50 * kMs;
      t += step;
      f.at(t);
    }
    return f;
  };
  const std::vector<Case> cases = {
      {"range 1 ms", [&] { return spread(400 * kUs, 600 * kUs, 0); }, Outcome::kPassed},
      {"range 1 ms + 1 ns", [&] { return spread(400 * kUs, 600 * kUs + 1, 0); }, Outcome::kFailed},
      // The nearest rank of 97.5% of 400 is the 390th: ten outliers lie above it, eleven reach it.
      {"10 outliers", [&] { return spread(400 * kUs, 600 * kUs, 10); }, Outcome::kPassed},
      {"11 outliers", [&] { return spread(400 * kUs, 600 * kUs, 11); }, Outcome::kFailed},
  };
  expectCases("jitter", cases, "cts-hifi");
  expectCases("jitter", cases, "cts");  // judged alike ...
  EXPECT_FALSE(
      verdictOf(spread(0, 2 * kMs, 0).stream, "jitter", "cts").failing());  // ... not counted
  EXPECT_FALSE(verdictOf(spread(0, 2 * kMs, 0).stream, "jitter", "standard").failing());
  EXPECT_TRUE(verdictOf(spread(0, 2 * kMs, 0).stream, "jitter", "cts-hifi").failing());
}

TEST(Checks, EventGap) {
  // T = 10 ms: a step over 18 ms is a gap; ceil(min(20, 2% of the events after the first))
  // are tolerated.
  const auto gaps = [](int events, int count, uint64_t gap) {
    Feed f(config(10 * kMs));
    uint64_t t = kStart;
    f.at(t);
    for (int k = 0; k < events; ++k) {
      t += k >= 1 && k <= count ? gap : 10 * kMs;
      f.at(t);
    }
    return f;
  };
  expectCases(
      "event-gap",
      {
          {"3 steps of 18 ms in 100", [&] { return gaps(100, 3, 18 * kMs); }, Outcome::kPassed},
          {"2 steps of 18 ms + 1 ns in 100", [&] { return gaps(100, 2, 18 * kMs + 1); },
           Outcome::kPassed},
          {"3 steps of 18 ms + 1 ns in 100", [&] { return gaps(100, 3, 18 * kMs + 1); },
           Outcome::kFailed},
          {"3 gaps in 101", [&] { return gaps(101, 3, 30 * kMs); }, Outcome::kPassed},
          {"20 gaps in 2000", [&] { return gaps(2000, 20, 30 * kMs); }, Outcome::kPassed},
          {"21 gaps in 5000", [&] { return gaps(5000, 21, 30 * kMs); }, Outcome::kFailed},
          // The first sample's step is not judged.
          {"a long first step",
           [] { return Feed(config(10 * kMs)).at(kStart).even(kStart + kSecond, 10 * kMs, 100); },
           Outcome::kPassed},
          {"two samples", [] { return Feed(config(10 * kMs)).even(kStart, 10 * kMs, 2); },
           Outcome::kNotJudged},
      });
}

TEST(Checks, Ordering) {
  expectCases(
      "ordering",
      {
          {"increasing by 1 ns", [] { return Feed(config(kMs)).at(kStart).at(kStart + 1); },
           Outcome::kPassed},
          {"equal", [] { return Feed(config(kMs)).at(kStart).at(kStart); }, Outcome::kFailed},
          // After the previous sample, yet not after the largest time so far.
          {"behind the largest",
           [] { return Feed(config(kMs)).at(kStart + 10).at(kStart + 2).at(kStart + 5); },
           Outcome::kFailed},
          {"one sample", [] { return Feed(config(kMs)).at(kStart); }, Outcome::kNotJudged},
      });
}

TEST(Checks, TimestampBounds) {
  // T = 9 ms, L = 100 ms: 2.5 Tmax = 25 ms; clock-source allows 125 ms, timestamp-sync
  // 1 s + 10 ms + 125 ms. With a fifo of 5, L' = min(100, 5 x 10) ms = 50 ms.
  const auto one = [](int64_t latency, uint32_t fifo = 0) {
    SegmentConfig c = config(9 * kMs, 100 * kMs);
    c.fifoDepth = fifo;
    Feed f(c);
    f.at(kStart, 1);
    f.at(kStart + 9 * kMs, latency);
    return f;
  };
  const auto ms = [](uint64_t n) { return static_cast<int64_t>(n * kMs); };
  expectCases(
      "clock-source",
      {
          {"125 ms old", [&] { return one(ms(125)); }, Outcome::kPassed},
          {"125 ms + 1 ns old", [&] { return one(ms(125) + 1); }, Outcome::kFailed},
          {"75 ms old, fifo 5", [&] { return one(ms(75), 5); }, Outcome::kPassed},
          {"75 ms + 1 ns old, fifo 5", [&] { return one(ms(75) + 1, 5); }, Outcome::kFailed},
          {"received as stamped", [&] { return one(0); }, Outcome::kPassed},
          {"1 ns in the future", [&] { return one(-1); }, Outcome::kFailed},
      });
  expectCases("timestamp-sync",
              {
                  {"1135 ms old", [&] { return one(ms(1135)); }, Outcome::kPassed},
                  {"1135 ms + 1 ns old", [&] { return one(ms(1135) + 1); }, Outcome::kFailed},
                  {"1 ns in the future", [&] { return one(-1); }, Outcome::kFailed},
              });
  const Verdict future = verdictOf(one(-ms(36000)).stream, "clock-source");
  EXPECT_EQ(future.detail,
            "1 of 2 samples stamped after their receipt (timestamps in the future), by up to "
            "36.000 s");
  const Verdict late = verdictOf(one(ms(159)).stream, "clock-source");
  EXPECT_EQ(late.detail, "1 of 2 samples older than 125.0 ms, worst 159.0 ms");
}

TEST(Checks, EventCount) {
  // 10 s at T = 10 ms: 8 s usable. Streaming: at least 0.8 x 800 = 640 samples. Batching by
  // L = 100 ms: floor(8 s / 100 ms) x 100 ms - 20 ms = 7.98 s, at least 798 samples.
  const uint64_t end = kStart + 10 * kSecond;
  const auto n = [](int count, uint64_t latency) {
    return [=] { return Feed(config(10 * kMs, latency)).even(kStart + kMs, kMs, count); };
  };
  expectCases("event-count",
              {
                  {"640 streaming", n(640, 0), Outcome::kPassed},
                  {"639 streaming", n(639, 0), Outcome::kFailed},
                  {"798 batching", n(798, 100 * kMs), Outcome::kPassed},
                  {"797 batching", n(797, 100 * kMs), Outcome::kFailed},
              },
              "standard", end);
  // A fifo of 4 batches by 40 ms: floor(8 s / 40 ms) x 40 ms - 8 ms = 7.992 s, 799.2 samples,
  // floored to 799 as the platform counts.
  SegmentConfig fifo = config(10 * kMs, 100 * kMs);
  fifo.fifoDepth = 4;
  EXPECT_EQ(
      verdictOf(Feed(fifo).even(kStart, kMs, 799).stream, "event-count", "standard", end).outcome,
      Outcome::kPassed);
  EXPECT_EQ(
      verdictOf(Feed(fifo).even(kStart, kMs, 798).stream, "event-count", "standard", end).outcome,
      Outcome::kFailed);
  // Batching whenever min(fifo x T, L) > 0, even with L below T: L = 5 ms batches by 5 ms,
  // floor(8 s / 5 ms) x 5 ms - 1 ms = 7.999 s, 799 samples (streaming would ask 640).
  expectCases("event-count",
              {
                  {"799 batching by 5 ms", n(799, 5 * kMs), Outcome::kPassed},
                  {"798 batching by 5 ms", n(798, 5 * kMs), Outcome::kFailed},
              },
              "standard", end);
  // 2 s leave no usable time; a pause in forwarding leaves the count unjudged.
  EXPECT_EQ(verdictOf(n(640, 0)().stream, "event-count", "standard", kStart + 2 * kSecond).outcome,
            Outcome::kNotJudged);
  Feed paused = n(700, 0)();
  paused.stream.pause();
  EXPECT_EQ(verdictOf(paused.stream, "event-count", "standard", end).outcome, Outcome::kNotJudged);
}

TEST(Checks, FirstSample) {
  // T = 9 ms: within 400 ms + 2 x 10 ms of the configuration.
  expectCases(
      "first-sample",
      {
          {"420 ms", [] { return Feed(config(9 * kMs)).at(kStart + 420 * kMs); }, Outcome::kPassed},
          {"420 ms + 1 ns", [] { return Feed(config(9 * kMs)).at(kStart + 420 * kMs + 1); },
           Outcome::kFailed},
      });
}

// The float just above v, or just below.
float above(float v) { return std::nextafter(v, INFINITY); }
float below(float v) { return std::nextafter(v, -INFINITY); }
// The largest float whose distance (in double) from g is at most d.
float largestWithin(double g, double d) {
  auto f = static_cast<float>(g + d);
  while (static_cast<double>(f) - g > d) {
    f = below(f);
  }
  while (static_cast<double>(above(f)) - g <= d) {
    f = above(f);
  }
  return f;
}

TEST(Checks, Values) {
  const auto accel = [](float z) {
    return [=] {
      return Feed(config(10 * kMs)).at(kStart, 0, 0, 0, z).at(kStart + 10 * kMs, 0, 0, 0, z);
    };
  };
  const float top = largestWithin(9.80665, 1.5);
  expectCases("magnitude", {
                               {"gravity + 1.5", accel(top), Outcome::kPassed},
                               {"just beyond", accel(above(top)), Outcome::kFailed},
                           });
  const auto gyro = [](float x) {
    return [=] {
      return Feed(config(10 * kMs, 0, CHRE_SENSOR_TYPE_GYROSCOPE))
          .at(kStart, 0, x, 0, 0)
          .at(kStart + 10 * kMs, 0, x, 0, 0);
    };
  };
  expectCases("magnitude", {
                               {"1.5 rad/s", gyro(1.5f), Outcome::kPassed},
                               {"just above", gyro(above(1.5f)), Outcome::kFailed},
                           });
  const auto pressure = [](float hpa) {
    return [=] {
      return Feed(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1)
          .at(kStart, 0, hpa)
          .at(kStart + 100 * kMs, 0, hpa);
    };
  };
  expectCases("mean", {
                          {"1113.25", pressure(1113.25f), Outcome::kPassed},
                          {"above", pressure(above(1113.25f)), Outcome::kFailed},
                          {"613.25", pressure(613.25f), Outcome::kPassed},
                          {"below", pressure(below(613.25f)), Outcome::kFailed},
                      });
}

TEST(Checks, StdDev) {
  // Two samples a apart have a sample standard deviation of a / sqrt(2).
  const auto pair = [](uint8_t type, double sd, int axis) {
    return [=] {
      const auto a = static_cast<float>(sd * std::sqrt(2.0));
      float v[3] = {0, 0, 0};
      v[axis] = a;
      return Feed(config(10 * kMs, 0, type))
          .at(kStart, 0, 0, 0, 0)
          .at(kStart + 10 * kMs, 0, v[0], v[1], v[2]);
    };
  };
  const uint8_t accel = CHRE_SENSOR_TYPE_ACCELEROMETER;
  const uint8_t gyro = CHRE_SENSOR_TYPE_GYROSCOPE;
  const uint8_t mag = CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD;
  expectCases("std-dev", {
                             {"accel 1.0 - 1e-6", pair(accel, 1.0 - 1e-6, 2), Outcome::kPassed},
                             {"accel 1.0 + 1e-6", pair(accel, 1.0 + 1e-6, 0), Outcome::kFailed},
                             {"gyro 0.5 - 1e-6", pair(gyro, 0.5 - 1e-6, 1), Outcome::kPassed},
                             {"gyro 0.5 + 1e-6", pair(gyro, 0.5 + 1e-6, 1), Outcome::kFailed},
                         });
  // The high-fidelity limits at 100 Hz: 2 sqrt(f) 9.81 x 0.0004 m/s^2, 2 sqrt(f) 0.014 deg/s,
  // 2 uT for the magnetometer.
  const double accelHifi = 2 * 10 * 9.81 * 0.0004;
  const double gyroHifi = 2 * 10 * 0.014 * 3.14159265358979323846 / 180;
  expectCases("std-dev",
              {
                  {"accel hifi below", pair(accel, accelHifi * (1 - 1e-5), 2), Outcome::kPassed},
                  {"accel hifi above", pair(accel, accelHifi * (1 + 1e-5), 2), Outcome::kFailed},
                  {"gyro hifi below", pair(gyro, gyroHifi * (1 - 1e-5), 0), Outcome::kPassed},
                  {"gyro hifi above", pair(gyro, gyroHifi * (1 + 1e-5), 0), Outcome::kFailed},
                  {"mag hifi below", pair(mag, 2.0 * (1 - 1e-6), 0), Outcome::kPassed},
                  {"mag hifi above", pair(mag, 2.0 * (1 + 1e-6), 0), Outcome::kFailed},
              },
              "cts-hifi");
  // The magnetometer's noise is judged by the high-fidelity profile only.
  const Profile &standard = *findProfile("standard");
  for (const Verdict &v : judge(standard, pair(mag, 5.0, 0)().stream, 0)) {
    EXPECT_NE(v.check, "std-dev");
  }
}

TEST(Checks, NoiseDensity) {
  // White noise on one axis, scaled so that its density (read as the check reads it, from the
  // Allan deviation) lands just either side of the limit: 400 ug/sqrt(Hz), 0.014
  // deg/s/sqrt(Hz). 1 ug is 9.80665e-6 m/s^2, 1 deg/s pi / 180 rad/s.
  constexpr int kSamples = 2000;
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> noise(kSamples);
  for (double &v : noise) {
    v = normal(random);
  }
  const double interval = 0.01;
  const noise::NoiseFigures unit = noise::characterise(
      noise::allanDeviation(noise.data(), noise.size(), interval), noise.size(), interval);
  ASSERT_TRUE(unit.known);
  const auto scaled = [&](uint8_t type, double density, int axis) {
    return [=] {
      Feed f(config(10 * kMs, 0, type));
      const double scale = density / unit.density;
      for (int k = 0; k < kSamples; ++k) {
        // The other axes with a tenth of the noise, drawn further along.
        const auto other = [&](int shift) {
          return static_cast<float>(noise[static_cast<size_t>((k + shift) % kSamples)] * scale /
                                    10);
        };
        float v[3] = {other(500), other(1000), 9.8f + other(1500)};
        v[axis] = static_cast<float>(noise[static_cast<size_t>(k)] * scale);
        f.at(kStart + static_cast<uint64_t>(k) * 10 * kMs, 0, v[0], v[1], v[2]);
      }
      return f;
    };
  };
  const uint8_t accel = CHRE_SENSOR_TYPE_ACCELEROMETER;
  const uint8_t gyro = CHRE_SENSOR_TYPE_GYROSCOPE;
  const double ug = 9.80665e-6, degPerS = 3.14159265358979323846 / 180;
  expectCases("noise-density",
              {
                  {"accel below", scaled(accel, 400 * ug * (1 - 1e-3), 1), Outcome::kPassed},
                  {"accel above", scaled(accel, 400 * ug * (1 + 1e-3), 1), Outcome::kFailed},
                  {"gyro below", scaled(gyro, 0.014 * degPerS * (1 - 1e-3), 2), Outcome::kPassed},
                  {"gyro above", scaled(gyro, 0.014 * degPerS * (1 + 1e-3), 2), Outcome::kFailed},
                  {"19 samples", [] { return Feed(config(10 * kMs)).even(kStart, 10 * kMs, 19); },
                   Outcome::kNotJudged},
                  // Constant values show no noise at all: nothing to judge, never a pass.
                  {"constant", [] { return Feed(config(10 * kMs)).even(kStart, 10 * kMs, 500); },
                   Outcome::kNotJudged},
              },
              "cts-hifi");
  // A value that is no number has no density within any limit.
  Feed nan = scaled(accel, 100 * ug, 0)();
  nan.at(kStart + kSamples * 10 * kMs, 0, std::nanf(""), 0, 9.8f);
  EXPECT_EQ(verdictOf(nan.stream, "noise-density", "cts-hifi").outcome, Outcome::kFailed);
}

TEST(Checks, InitialValue) {
  // The first 2 s of samples (from the first one's time) against the rest, 3 hPa apart at most.
  const auto split = [](float early, float later, uint64_t at) {
    return [=] {
      Feed f(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1);
      for (uint64_t t = 0; t < at; t += 100 * kMs) {
        f.at(kStart + t, 0, early);
      }
      for (uint64_t t = at; t < 4 * kSecond; t += 100 * kMs) {
        f.at(kStart + t, 0, later);
      }
      return f;
    };
  };
  expectCases("initial-value",
              {
                  {"3 hPa apart", split(1013, 1016, 2 * kSecond), Outcome::kPassed},
                  {"just over 3 hPa", split(1013, above(1016), 2 * kSecond), Outcome::kFailed},
                  // A sample 2 s after the first is of the rest; one 1 ns sooner is not.
                  {"the last 1 ns before 2 s",
                   [] {
                     Feed f(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1);
                     return f.at(kStart, 0, 1013).at(kStart + 2 * kSecond - 1, 0, 1013);
                   },
                   Outcome::kNotJudged},
                  {"the last at 2 s",
                   [] {
                     Feed f(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1);
                     return f.at(kStart, 0, 1013).at(kStart + 2 * kSecond, 0, 1013);
                   },
                   Outcome::kPassed},
              });
}

TEST(Checks, BatchHeader) {
  const auto batch = [](ReceivedBatch b) {
    return [=] {
      Feed f(config(10 * kMs));
      f.at(kStart, 5);
      f.stream.batch(b, {});
      return f;
    };
  };
  expectCases(
      "batch-header",
      {
          {"first sample at its receipt", batch({kStart + 1, kStart + 1, 3, false, true}),
           Outcome::kPassed},
          {"first sample 1 ns after", batch({kStart + 1, kStart + 2, 3, false, true}),
           Outcome::kFailed},
          {"no samples", batch({kStart + 1, kStart + 1, 0, false, true}), Outcome::kFailed},
          {"an occurrence carries none", batch({kStart + 1, kStart + 1, 0, true, true}),
           Outcome::kPassed},
          {"a zero delta", batch({kStart + 1, kStart + 1, 3, false, false}), Outcome::kFailed},
          // A base time not after the batch before's is stale.
          {"a base time 1 ns on", batch({kStart + 5, kStart + 1, 3, false, true}),
           Outcome::kPassed},
          {"the same base time again", batch({kStart + 5, kStart, 3, false, true}),
           Outcome::kFailed},
      });
}

// Nothing received fails once the first sample was due and had time to arrive (400 ms + 2 Tmax
// + L); before that, and for a sensor that reports changes, nothing is judged. Not a pass.
TEST(Checks, NoReadingsFailClosed) {
  const Profile &standard = *findProfile("standard");
  const Segment quiet(config(9 * kMs, 80 * kMs));
  const uint64_t due = kStart + 500 * kMs;
  for (const auto &[now, outcome] : std::vector<std::pair<uint64_t, Outcome>>{
           {due, Outcome::kNotJudged}, {due + 1, Outcome::kFailed}}) {
    const std::vector<Verdict> verdicts = judge(standard, quiet, now);
    EXPECT_EQ(verdicts.size(), 11u);  // every check of the standard profile for an accelerometer
    for (const Verdict &v : verdicts) {
      EXPECT_EQ(v.outcome, outcome) << v.check << ": " << v.detail;
      EXPECT_FALSE(v.passed());
    }
  }
  EXPECT_EQ(judge(standard, quiet, due + 1).front().detail,
            "no readings in 500.0 ms, the first due within 500.0 ms");
  // Nor while forwarding was off: the readings were suppressed, not lost.
  Segment off(config(9 * kMs, 80 * kMs));
  off.pause();
  for (const Verdict &v : judge(standard, off, due + kSecond)) {
    EXPECT_EQ(v.outcome, Outcome::kNotJudged) << v.check;
  }
  SegmentConfig onChange = config(9 * kMs);
  onChange.reporting = Reporting::kOnChange;
  for (const Verdict &v : judge(standard, Segment(onChange), kStart + 100 * kSecond)) {
    EXPECT_EQ(v.outcome, Outcome::kNotJudged) << v.check;
  }
  // A segment that is not sampling, and the profile without checks, judge nothing.
  EXPECT_TRUE(judge(standard, Segment(config(0)), due + 1).empty());
  EXPECT_TRUE(judge(*findProfile("none"), quiet, due + 1).empty());
}

// --- The platform's rules under cts and cts-hifi, against ours under standard ---------------

// Whether the profile makes the check of the segment at all.
bool makes(const char *profile, const Segment &segment, const char *check, uint64_t now = 0) {
  for (const Verdict &v : judge(*findProfile(profile), segment, now)) {
    if (v.check == check) {
      return true;
    }
  }
  return false;
}

SegmentConfig reporting(SegmentConfig c, Reporting r) {
  c.reporting = r;
  return c;
}

TEST(PlatformRules, EventGapInWholeMicrosecondsToleratedOfAllEvents) {
  // T = 10 ms: a gap is a step over 18 ms; the platform truncates each step to whole
  // microseconds, so 18.000999 ms is 18000 us and no gap, 18.001 ms is.
  const auto gaps = [](int events, int count, uint64_t gap) {
    return [=] {
      Feed f(config(10 * kMs));
      uint64_t t = kStart;
      f.at(t);
      for (int k = 0; k < events; ++k) {
        t += k >= 1 && k <= count ? gap : 10 * kMs;
        f.at(t);
      }
      return f;
    };
  };
  for (const char *profile : {"cts", "cts-hifi"}) {
    expectCases("event-gap",
                {
                    // 100 samples: ceil(min(20, 2% of 100)) = 2 tolerated.
                    {"3 steps of 18.000999 ms", gaps(99, 3, 18 * kMs + 999), Outcome::kPassed},
                    {"3 steps of 18.001 ms", gaps(99, 3, 18 * kMs + kUs), Outcome::kFailed},
                    {"2 steps of 18.001 ms", gaps(99, 2, 18 * kMs + kUs), Outcome::kPassed},
                    // 51 samples with 2 gaps: 2% of all 51 events rounds up to 2.
                    {"2 gaps in 51 samples", gaps(50, 2, 30 * kMs), Outcome::kPassed},
                    {"3 gaps in 101 samples", gaps(100, 3, 30 * kMs), Outcome::kPassed},
                    {"3 gaps in 100 samples", gaps(99, 3, 30 * kMs), Outcome::kFailed},
                },
                profile);
  }
  // Ours: nanoseconds, and 2% of the events after the first.
  expectCases("event-gap",
              {
                  {"3 steps of 18.000999 ms", gaps(99, 3, 18 * kMs + 999), Outcome::kFailed},
                  {"2 gaps in 51 samples", gaps(50, 2, 30 * kMs), Outcome::kFailed},
                  {"1 gap in 51 samples", gaps(50, 1, 30 * kMs), Outcome::kPassed},
              });
}

TEST(PlatformRules, JitterBetweenThePlatformsIndices) {
  // 400 spacings at T = 25 ms, 4% of T = 1 ms allowed: k short outliers of 12.5 ms at the
  // bottom, the rest within the limit. The platform's low index is 400 - (int)(0.975 x 400) =
  // 10 (0-based): 10 outliers lie below it, 11 reach it. Our nearest rank ceil(2.5% of 400) =
  // 10 is index 9: 10 outliers reach it.
  const auto spread = [](int outliers) {
    return [=] {
      Feed f(config(25 * kMs));
      uint64_t t = kStart;
      f.at(t);
      for (int k = 0; k < 400; ++k) {
        t += k < outliers ? 12500 * kUs : k < 200 ? 25 * kMs - 400 * kUs : 25 * kMs + 600 * kUs;
        f.at(t);
      }
      return f;
    };
  };
  expectCases("jitter",
              {
                  {"10 low outliers", spread(10), Outcome::kPassed},
                  {"11 low outliers", spread(11), Outcome::kFailed},
              },
              "cts-hifi");
  expectCases("jitter", {{"10 low outliers", spread(10), Outcome::kFailed}}, "standard");
  // A spacing over 4.295 s is kept whole: 5 s and 6 s spacings at 0.2 Hz are 1 s apart.
  Feed slow(config(5 * kSecond));
  for (uint64_t k = 0, t = kStart; k < 20; ++k, t += k % 2 ? 5 * kSecond : 6 * kSecond) {
    slow.at(t);
  }
  EXPECT_EQ(verdictOf(slow.stream, "jitter", "cts-hifi").outcome, Outcome::kFailed);
  EXPECT_DOUBLE_EQ(verdictOf(slow.stream, "jitter", "cts-hifi").value, 1000.0);
  // The platform's types: the accelerometer, gyroscope, magnetometer and pressure only.
  const Feed light = Feed(config(10 * kMs, 0, CHRE_SENSOR_TYPE_LIGHT), 1).even(kStart, 10 * kMs, 5);
  EXPECT_FALSE(makes("cts-hifi", light.stream, "jitter"));
  EXPECT_TRUE(makes("standard", light.stream, "jitter"));
  const Feed baro =
      Feed(config(40 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1).even(kStart, 40 * kMs, 5);
  EXPECT_TRUE(makes("cts-hifi", baro.stream, "jitter"));
}

TEST(PlatformRules, OrderingEqualTimesPass) {
  const auto equal = [] { return Feed(config(kMs)).at(kStart).at(kStart).at(kStart + 1); };
  const auto behind = [] { return Feed(config(kMs)).at(kStart + 10).at(kStart + 9); };
  for (const char *profile : {"cts", "cts-hifi"}) {
    expectCases(
        "ordering",
        {{"equal times", equal, Outcome::kPassed}, {"1 ns behind", behind, Outcome::kFailed}},
        profile);
  }
  expectCases("ordering", {{"equal times", equal, Outcome::kFailed}});
  // The platform's ordering is of sensors that sample at an interval; ours of every sensor.
  Feed prox(reporting(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PROXIMITY), Reporting::kOnChange), 1);
  prox.at(kStart).at(kStart);
  EXPECT_FALSE(makes("cts", prox.stream, "ordering"));
  EXPECT_EQ(verdictOf(prox.stream, "ordering").outcome, Outcome::kFailed);
}

TEST(PlatformRules, TimestampSyncWithTheLatencyInForce) {
  // T = 9 ms, L = 100 ms, a fifo of 5: L' = min(100, 5 x 10) ms = 50 ms, so 1 s + 0.1 L' + L' +
  // 2.5 Tmax = 1 s + 5 + 50 + 25 ms = 1080 ms, in every profile.
  const auto one = [](int64_t latency) {
    return [=] {
      SegmentConfig c = config(9 * kMs, 100 * kMs);
      c.fifoDepth = 5;
      Feed f(c);
      f.at(kStart, 1);
      f.at(kStart + 9 * kMs, latency);
      return f;
    };
  };
  const auto ms = [](uint64_t n) { return static_cast<int64_t>(n * kMs); };
  for (const char *profile : {"standard", "cts", "cts-hifi"}) {
    expectCases("timestamp-sync",
                {
                    {"1080 ms old", one(ms(1080)), Outcome::kPassed},
                    {"1080 ms + 1 ns old", one(ms(1080) + 1), Outcome::kFailed},
                },
                profile);
  }
  // A proximity state at its change, stamped 18 s back: the platform takes Tmax as INT32_MAX
  // microseconds for a sensor that does not report at an interval, 1 s + 2.5 x 2147483647 us
  // = 5369.7091175 s; ours holds it to its interval, 1 s + 2.5 x 111.1 ms.
  const auto state = [](uint64_t age) {
    return [=] {
      Feed f(reporting(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PROXIMITY), Reporting::kOnChange), 1);
      f.at(kStart + 20 * kSecond, static_cast<int64_t>(age));
      return f;
    };
  };
  const uint64_t edge = kSecond + 5368709117500ull;
  for (const char *profile : {"cts", "cts-hifi"}) {
    expectCases("timestamp-sync",
                {
                    {"18 s old", state(18 * kSecond), Outcome::kPassed},
                    {"at the bound", state(edge), Outcome::kPassed},
                    {"1 ns past it", state(edge + 1), Outcome::kFailed},
                },
                profile);
  }
  expectCases("timestamp-sync", {{"18 s old", state(18 * kSecond), Outcome::kFailed}});
}

TEST(PlatformRules, StdDevOfThePlatformsTypes) {
  const auto quiet = [](uint8_t type) {
    return Feed(config(10 * kMs, 0, type)).at(kStart, 0, 0, 0, 0).at(kStart + 10 * kMs, 0, 5, 5, 5);
  };
  struct Case {
    uint8_t type;
    bool cts, hifi, standard;
  };
  for (const Case c :
       {Case{CHRE_SENSOR_TYPE_ACCELEROMETER, true, true, true},
        Case{CHRE_SENSOR_TYPE_UNCALIBRATED_ACCELEROMETER, false, false, true},
        Case{CHRE_SENSOR_TYPE_GYROSCOPE, true, true, true},
        Case{CHRE_SENSOR_TYPE_UNCALIBRATED_GYROSCOPE, false, false, true},
        Case{CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD, false, true, false},
        Case{CHRE_SENSOR_TYPE_UNCALIBRATED_GEOMAGNETIC_FIELD, false, false, false}}) {
    const Feed f = quiet(c.type);
    EXPECT_EQ(makes("cts", f.stream, "std-dev"), c.cts) << int{c.type};
    EXPECT_EQ(makes("cts-hifi", f.stream, "std-dev"), c.hifi) << int{c.type};
    EXPECT_EQ(makes("standard", f.stream, "std-dev"), c.standard) << int{c.type};
  }
  const Feed baro =
      Feed(config(40 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1).even(kStart, 40 * kMs, 3);
  EXPECT_TRUE(makes("cts-hifi", baro.stream, "std-dev"));
  EXPECT_FALSE(makes("cts", baro.stream, "std-dev"));
}

TEST(PlatformRules, InitialValueWindowHoldsTwoSecondsAndNothingAfterFails) {
  // 1013 hPa at the first sample, 1016.5 at 2 s and after: ours takes the sample at 2 s as of
  // the rest (3.5 hPa apart, a failure); the platform's window t - t0 <= 2 s holds it (1014.75
  // against 1016.5: 1.75 apart).
  const auto edge = [] {
    Feed f(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1);
    return f.at(kStart, 0, 1013)
        .at(kStart + 2 * kSecond, 0, 1016.5f)
        .at(kStart + 2 * kSecond + 100 * kMs, 0, 1016.5f);
  };
  expectCases("initial-value", {{"a sample at 2 s", edge, Outcome::kPassed}}, "cts");
  expectCases("initial-value", {{"a sample at 2 s", edge, Outcome::kFailed}}, "standard");
  // Nothing after the window: not judged while one may still come (2 s + L' + 2.5 Tmax from
  // the first sample, here 2.25 s with T = 100 ms), a failure after.
  const auto only = [] {
    Feed f(config(100 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1);
    return f.at(kStart, 0, 1013).at(kStart + kSecond, 0, 1013);
  };
  const uint64_t wait = kStart + 2 * kSecond + 250 * kMs + 1;  // 2.5 Tmax = 277.8 ms
  for (const char *profile : {"standard", "cts"}) {
    expectCases("initial-value", {{"waiting", only, Outcome::kNotJudged}}, profile,
                kStart + 2 * kSecond + 277 * kMs);
    expectCases("initial-value", {{"ran past", only, Outcome::kFailed}}, profile, wait + kSecond);
  }
}

// A dead sensor with a long latency is due once the latency in force, L' = min(L, fifo x
// Tmax), has passed, not L: T = 9 ms, L = 100 s and a fifo of 500 give L' = 5 s, due within
// 400 ms + 20 ms + 5 s.
TEST(Holes, ADeadSensorIsDueByTheLatencyInForce) {
  SegmentConfig c = config(9 * kMs, 100 * kSecond);
  c.fifoDepth = 500;
  const Segment dead(c);
  const uint64_t due = kStart + 5420 * kMs;
  for (const char *profile : {"standard", "cts", "cts-hifi"}) {
    EXPECT_EQ(verdictOf(dead, "frequency", profile, due).outcome, Outcome::kNotJudged) << profile;
    EXPECT_EQ(verdictOf(dead, "frequency", profile, due + 1).outcome, Outcome::kFailed) << profile;
  }
}

// A pause does not hide a hole: the span with forwarding on before it is judged on its own,
// and a silence at its end is a gap. T = 20 ms, no latency: 2 s of samples, then silence.
TEST(Holes, APauseSplitsTheSegmentIntoSpansEachJudged) {
  const auto segment = [](uint64_t pauseAt) {
    auto f = std::make_shared<Feed>(config(20 * kMs));
    f->even(kStart, 20 * kMs, 100);  // the last at 1.98 s
    f->stream.pause(kStart + pauseAt);
    f->stream.resume(kStart + pauseAt + 500 * kMs);
    f->even(kStart + pauseAt + 520 * kMs, 20 * kMs, 500);
    return f;
  };
  // Judged as the second span's 500 samples end.
  const auto endOf = [](uint64_t pauseAt) { return kStart + pauseAt + 10520 * kMs; };
  // 8 s of silence before the pause: the first span (10 s, 8 s usable, 320 due) has 100.
  const auto hole = segment(10 * kSecond);
  EXPECT_EQ(verdictOf(hole->stream, "event-count", "standard", endOf(10 * kSecond)).outcome,
            Outcome::kFailed);
  for (const char *profile : {"standard", "cts", "cts-hifi"}) {
    EXPECT_EQ(verdictOf(hole->stream, "frequency", profile, endOf(10 * kSecond)).outcome,
              Outcome::kFailed)
        << profile;
  }
  // Paused as the samples stop: the first span leaves no usable time, the second has its 500.
  const auto clean = segment(2 * kSecond);
  EXPECT_EQ(verdictOf(clean->stream, "event-count", "standard", endOf(2 * kSecond)).outcome,
            Outcome::kPassed);
  EXPECT_EQ(verdictOf(clean->stream, "frequency", "standard", endOf(2 * kSecond)).outcome,
            Outcome::kPassed);
  // The silence before the pause against 1.8 T + L' from the last receipt: 36 ms is no gap,
  // 36 ms + 1 ns is.
  for (const auto &[silence, gaps] :
       std::vector<std::pair<uint64_t, uint64_t>>{{36 * kMs, 0}, {36 * kMs + 1, 1}}) {
    Feed f(config(20 * kMs));
    f.even(kStart, 20 * kMs, 10);
    f.stream.pause(kStart + 180 * kMs + silence);
    EXPECT_EQ(f.stream.running().gaps, gaps) << silence;
    EXPECT_EQ(f.stream.running().gapsUs, gaps) << silence;
  }
}

TEST(Checks, BatchValuesWithinTheSensorsExtremes) {
  const auto pressure = [](float hpa) {
    return
        [=] { return Feed(config(40 * kMs, 0, CHRE_SENSOR_TYPE_PRESSURE), 1).at(kStart, 0, hpa); };
  };
  expectCases("batch-header", {
                                  {"337 hPa", pressure(337), Outcome::kPassed},
                                  {"just below", pressure(below(337)), Outcome::kFailed},
                                  {"1067 hPa", pressure(1067), Outcome::kPassed},
                                  {"just above", pressure(above(1067)), Outcome::kFailed},
                              });
}

TEST(Profiles, NamesAndSets) {
  std::vector<std::string> names;
  for (const Profile &p : profiles()) {
    names.push_back(p.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"standard", "cts", "cts-hifi", "none"}));
  EXPECT_STREQ(defaultProfile().name, "standard");
  EXPECT_EQ(findProfile("CTS"), nullptr);
  const auto has = [](const char *profile, CheckId id) {
    const std::vector<CheckId> &c = findProfile(profile)->checks;
    return std::find(c.begin(), c.end(), id) != c.end();
  };
  for (const CheckId id : {CheckId::kClockSource, CheckId::kEventCount, CheckId::kFirstSample,
                           CheckId::kBatchHeader}) {
    EXPECT_TRUE(has("standard", id)) << checkName(id);
    EXPECT_FALSE(has("cts", id)) << checkName(id);
  }
  // The high-fidelity profile is the compatibility suite's with a data sheet's noise density.
  std::vector<CheckId> hifi = findProfile("cts")->checks;
  hifi.push_back(CheckId::kNoiseDensity);
  EXPECT_EQ(findProfile("cts-hifi")->checks, hifi);
  EXPECT_FALSE(has("standard", CheckId::kNoiseDensity));
}

}  // namespace
}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// The hub's clock found from what the host receives and the sample times corrected by it: the
// estimate's accuracy on the deterministic simulator, the checks with and without the
// correction, and a drift that no clock offset explains.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvelt_checks/clock_estimate.h"
#include "sim_session_test.h"

namespace orvelt::session {
namespace {

constexpr int64_t kMs = 1000000;

class ClockTest : public SimSessionTest {
 protected:
  void SetUp() override { openSession(ORVELT_NANOAPP_PATH); }
  //! The accelerometer's failing timestamp checks, in one text.
  std::string timestampFailures() {
    std::string out;
    for (const Verdict &v : reportFor(1)->checks) {
      if (v.failing() && (v.check == "clock-source" || v.check == "timestamp-sync")) {
        out += v.check + ": " + v.detail + "\n";
      }
    }
    return out;
  }
};

struct Accuracy {
  const char *imperfection;
  int64_t offsetNs;
  double driftPpm;
  int64_t offsetToleranceNs;
  double driftTolerancePpm;
};

class ClockAccuracy : public ClockTest, public ::testing::WithParamInterface<Accuracy> {};

// Ten virtual minutes at 50 Hz with 100 ms latency: the offset at the first batch and the
// drift, against what the hub was set to.
TEST_P(ClockAccuracy, OffsetAndDriftWithinTheirTolerances) {
  const Accuracy &a = GetParam();
  run("hub clock offset " + std::to_string(a.offsetNs) + "ns drift " + std::to_string(a.driftPpm) +
      " ppm\n" + a.imperfection + "configure accel 50 100ms\nrun 10m\n");
  const ClockFigures clock = session_->clock();
  ASSERT_TRUE(clock.known);
  // The first batch comes 100 ms in: the drift has moved the offset by as much.
  const double truth = static_cast<double>(a.offsetNs) - 0.1e9 * a.driftPpm * 1e-6;
  EXPECT_NEAR(static_cast<double>(clock.offsetNs), truth, static_cast<double>(a.offsetToleranceNs));
  EXPECT_NEAR(clock.driftPpm, a.driftPpm, a.driftTolerancePpm);
  EXPECT_TRUE(clock.plausible);
  EXPECT_EQ(clock.windows, 600u);
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ClockAccuracy,
    ::testing::Values(Accuracy{"", 100 * kMs, 50, 1 * kMs, 2},
                      Accuracy{"", -100 * kMs, 50, 1 * kMs, 2},
                      Accuracy{"", -100 * kMs, -50, 1 * kMs, 2},
                      Accuracy{"sensor accel late 30ms\n", 100 * kMs, 50, 2 * kMs, 5},
                      Accuracy{"sensor accel late 30ms\n", -100 * kMs, 50, 2 * kMs, 5}));

struct Corrected {
  const char *option;  // --clock-offset's word; empty: none
  int64_t hubOffsetNs;
  bool passes;
};

class ClockCorrected : public ClockTest, public ::testing::WithParamInterface<Corrected> {};

// A hub that is only offset: the timestamp checks judge the clocks unless corrected.
TEST_P(ClockCorrected, TimestampChecksJudgeTheSensorOnceCorrected) {
  const Corrected &c = GetParam();
  if (*c.option != '\0') {
    const auto correction = parseClockCorrection(c.option);
    ASSERT_TRUE(correction.has_value());
    session_->setClockCorrection(*correction);
  }
  // Configured once the hub's clock has left 0, where a hub behind the host waits.
  run("hub clock offset " + std::to_string(c.hubOffsetNs) +
      "ns\nrun 200ms\nconfigure accel 50 100ms\nrun 30s\n");
  const std::string failures = timestampFailures();
  if (c.passes) {
    EXPECT_EQ(failures, "");
  } else {
    EXPECT_NE(failures.find("the clocks, not the sensor, differ by about 100 ms"),
              std::string::npos)
        << failures;
  }
  const std::string line = session_->summary().clock.line();
  EXPECT_EQ(line.find(c.hubOffsetNs > 0 ? "clock: hub behind host by at most 100.0 ms"
                                        : "clock: hub ahead of host by at least 100.0 ms"),
            0u)
      << line;
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ClockCorrected,
    ::testing::Values(Corrected{"", 100 * kMs, false}, Corrected{"0", 100 * kMs, false},
                      Corrected{"100ms", 100 * kMs, true}, Corrected{"auto", 100 * kMs, true},
                      Corrected{"", -100 * kMs, false}, Corrected{"-100ms", -100 * kMs, true},
                      Corrected{"auto", -100 * kMs, true}));

// A hub whose clock runs ten times as fast, as serve --speed 10's does: no offset explains
// it, and auto leaves it failing.
TEST_F(ClockTest, ADriftNoClockHasIsNotCorrected) {
  session_->setClockCorrection(*parseClockCorrection("auto"));
  run("hub clock offset 0 drift 9000000 ppm\nconfigure accel 50 100ms\nrun 30s\n");
  const ClockFigures clock = session_->clock();
  EXPECT_FALSE(clock.plausible);
  EXPECT_NEAR(clock.driftPpm, 9e6, 1);
  EXPECT_FALSE(clock.autoApplied);
  EXPECT_NE(clock.line().find("10.0x as fast as the host's clock: no clock offset"),
            std::string::npos)
      << clock.line();
  EXPECT_NE(clock.line().find("a drift of 10.0x is no clock offset"), std::string::npos);
  EXPECT_NE(timestampFailures().find("runs 10.0x as fast as the host's"), std::string::npos);
}

// Within auto's first 10 s a racing clock is caught a few windows in: the running smallest does
// not follow it, and the checks fail.
TEST_F(ClockTest, ARacingClockIsNotFollowedEvenInAShortRun) {
  session_->setClockCorrection(*parseClockCorrection("auto"));
  run("hub clock offset 0 drift 9000000 ppm\nconfigure accel 50 100ms\nrun 5s\n");
  EXPECT_FALSE(session_->clock().autoApplied);
  EXPECT_NE(timestampFailures(), "");
  // Either side of the early limit, 10% faster.
  for (const auto &[ppm, applied] : {std::pair{"110000", false}, std::pair{"90000", true}}) {
    openSession(ORVELT_NANOAPP_PATH);
    session_->setClockCorrection(*parseClockCorrection("auto"));
    run(std::string("hub clock offset 0 drift ") + ppm +
        " ppm\nconfigure accel 50 100ms\nrun 5s\n");
    EXPECT_EQ(session_->clock().autoApplied, applied) << ppm;
  }
}

// 1000 ppm is the most a clock is taken to drift: either side of it.
TEST_F(ClockTest, PlausibleDriftEndsAtAThousandPpm) {
  for (const auto &[ppm, plausible] : {std::pair{"990", true}, std::pair{"1010", false},
                                       std::pair{"-990", true}, std::pair{"-1010", false}}) {
    openSession(ORVELT_NANOAPP_PATH);
    session_->setClockCorrection(*parseClockCorrection("auto"));
    run(std::string("hub clock offset 0 drift ") + ppm +
        " ppm\nconfigure accel 50 100ms\nrun 60s\n");
    EXPECT_EQ(session_->clock().plausible, plausible) << ppm;
    EXPECT_EQ(session_->clock().autoApplied, plausible) << ppm;
  }
}

// The text summary names the clocks from 10 ms apart on; JSON always has them.
TEST_F(ClockTest, ClocksTenMillisecondsApartAreWorthALine) {
  for (const auto &[offset, noteworthy] :
       {std::pair{"9999999ns", false}, std::pair{"10ms", true}, std::pair{"-9999999ns", false},
        std::pair{"-10ms", true}}) {
    openSession(ORVELT_NANOAPP_PATH);
    run(std::string("hub clock offset ") + offset + "\nconfigure accel 50 100ms\nrun 5s\n");
    EXPECT_EQ(session_->clock().noteworthy(), noteworthy) << offset;
  }
  // No batch, nothing found.
  openSession(ORVELT_NANOAPP_PATH);
  run("hub clock offset 50ms\nrun 1s\n");
  EXPECT_FALSE(session_->clock().known);
  EXPECT_FALSE(session_->clock().noteworthy());
}

// Within its first 10 s auto corrects by the smallest receive minus sample time so far, which
// never puts a batch's latest sample after its receipt.
TEST_F(ClockTest, AutoBeforeTenSecondsUsesTheRunningSmallest) {
  session_->setClockCorrection(*parseClockCorrection("auto"));
  run("hub clock offset -100ms\nsensor accel late 30ms\nconfigure accel 50 100ms\nrun 5s\n");
  const ClockFigures clock = session_->clock();
  EXPECT_FALSE(clock.autoComplete);
  EXPECT_EQ(timestampFailures(), "");
  EXPECT_NE(clock.line().find("fewer than 10 s received"), std::string::npos) << clock.line();
}

// Receive minus sample time is exact over all of 64 bits (the 32-bit builds have no wider
// floating point to lean on), and saturates at the ends of int64_t; a line's offset at a time
// keeps its integer offset exact and saturates too.
TEST(ClockArithmetic, DelaysExactAndSaturatingAndALinesOffsetToo) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  const struct {
    uint64_t receive, sample;
    int64_t delay;
  } delays[] = {
      {7, 5, 2},
      {5, 7, -2},
      {UINT64_MAX, UINT64_MAX - 1, 1},  // beyond double's 53 bits: still exact
      {kHalf - 1, 0, INT64_MAX},
      {kHalf, 0, INT64_MAX},
      {UINT64_MAX, 0, INT64_MAX},
      {0, kHalf - 1, -INT64_MAX},
      {0, kHalf, INT64_MIN},
      {0, UINT64_MAX, INT64_MIN},
  };
  for (const auto &d : delays) {
    EXPECT_EQ(ClockEstimator::delay(d.receive, d.sample), d.delay)
        << d.receive << " - " << d.sample;
  }
  ClockLine line;
  line.offsetNs = INT64_MAX - 10;
  line.atNs = 1000;
  EXPECT_EQ(line.at(5000), INT64_MAX - 10);  // no drift: the offset, to the nanosecond
  line.slope = 1e-3;
  EXPECT_EQ(line.at(1000 + 8000), INT64_MAX - 2);
  EXPECT_EQ(line.at(1000 + 20000), INT64_MAX);
  line.offsetNs = INT64_MIN + 10;
  EXPECT_EQ(line.at(0), INT64_MIN + 9);  // before atNs: the drift taken back
  EXPECT_EQ(line.at(1000 + 20000), INT64_MIN + 30);
  line.slope = -1;
  EXPECT_EQ(line.at(UINT64_MAX), INT64_MIN);
}

// The line's offset at either end of 64 bits, the most negative one with no negation of its
// own (negating it was undefined, and printed "ahead of host by at least -9223372036854.8").
TEST(ClockFiguresLine, TheOffsetAtEitherEndOf64Bits) {
  ClockFigures clock;
  clock.known = true;
  clock.offsetNs = INT64_MIN;
  EXPECT_NE(clock.line().find("clock: hub ahead of host by at least 9223372036854.8 ms"),
            std::string::npos)
      << clock.line();
  clock.offsetNs = INT64_MAX;
  EXPECT_NE(clock.line().find("clock: hub behind host by at most 9223372036854.8 ms"),
            std::string::npos)
      << clock.line();
}

// A run far longer than the windows kept one by one (three hours of a batch a second, the hub
// 50 ppm fast and 100 ms behind, each batch 1 ms on its way): every window is counted, the
// line over the whole run and the one over the last 30 windows both find the drift and the
// offset, the older windows merged or not.
TEST(ClockArithmetic, ALongRunIsFittedOverItsWholeLengthAndItsLastWindows) {
  constexpr int64_t kOffsetNs = 100 * kMs;
  constexpr double kDriftPpm = 50;
  ClockEstimator estimator;
  constexpr uint64_t kSecondNs = 1000000000;
  const size_t seconds = 3 * 3600;
  for (uint64_t i = 0; i < seconds; ++i) {
    const uint64_t receive = (i + 1) * kSecondNs;
    // host minus hub at the sample: the offset, less what the fast hub gained since 0
    const auto hostMinusHub = static_cast<int64_t>(static_cast<double>(kOffsetNs) -
                                                   kDriftPpm * 1e-6 * static_cast<double>(receive));
    estimator.add(receive, receive - static_cast<uint64_t>(1 * kMs + hostMinusHub));
  }
  EXPECT_EQ(estimator.windows(), seconds);
  const auto whole = estimator.fit();
  ASSERT_TRUE(whole.has_value());
  EXPECT_NEAR(whole->driftPpm(), kDriftPpm, 0.01);
  EXPECT_NEAR(static_cast<double>(whole->at(kSecondNs)),
              static_cast<double>(kOffsetNs + 1 * kMs) - kDriftPpm * 1e-6 * kSecondNs, 2.0);
  const auto last = estimator.fit(estimator.windows() - 30);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->windows, 30u);
  EXPECT_NEAR(last->driftPpm(), kDriftPpm, 0.5);
  const uint64_t end = seconds * kSecondNs;
  EXPECT_NEAR(
      static_cast<double>(last->at(end)),
      static_cast<double>(kOffsetNs + 1 * kMs) - kDriftPpm * 1e-6 * static_cast<double>(end), 2.0);
  EXPECT_FALSE(estimator.fit(seconds).has_value());
}

TEST(ClockCorrectionWord, DurationOrAuto) {
  EXPECT_EQ(parseClockCorrection("auto")->mode, ClockCorrection::Mode::kAuto);
  EXPECT_EQ(parseClockCorrection("-100ms")->offsetNs, -100 * kMs);
  EXPECT_EQ(parseClockCorrection("0")->mode, ClockCorrection::Mode::kFixed);
  for (const char *bad : {"", "Auto", "100", "soon", "--1ms"}) {
    EXPECT_FALSE(parseClockCorrection(bad).has_value()) << bad;
  }
}

// The clocks are blamed only on evidence; the simulator's own hub clock is one. A batch a
// second, each up to 2 s late, with the clocks agreeing: the estimate sees an offset of
// hundreds of ms and a drift no clock has, yet the simulator says the delay is the sensor's.
// A hub 100 ms behind is the clocks'.
TEST_F(ClockTest, TheClocksAreBlamedOnlyOnEvidence) {
  run("sensor accel late 2s\nconfigure accel 50 1s\nrun 20s\n");
  const std::string late = timestampFailures();
  EXPECT_NE(late.find("the simulator's own clocks agree, whatever the estimate says: the delay "
                      "is the sensor's"),
            std::string::npos)
      << late;
  EXPECT_EQ(late.find("the clocks, not the sensor"), std::string::npos) << late;
  openSession(ORVELT_NANOAPP_PATH);
  run("hub clock offset 100ms\nrun 200ms\nconfigure accel 50 100ms\nrun 20s\n");
  const std::string behind = timestampFailures();
  EXPECT_NE(behind.find("differ by about 100 ms (hub behind host), as the simulator's own hub "
                        "clock says"),
            std::string::npos)
      << behind;
}

}  // namespace
}  // namespace orvelt::session

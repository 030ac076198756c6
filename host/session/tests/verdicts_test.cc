// Copyright 2026 The ORVELT Authors.
//
// The checks over whole sessions in the simulated runtime: what each profile fails, the
// numbers behind the verdicts, and where the verdicts appear (summary, JSON, JUnit).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_outputs/renderers.h"
#include "orvelt_test/temp_dir.h"
#include "sim_session_test.h"

namespace orvelt::session {
namespace {

// A magnetometer that batches up to 80 ms late and a gyroscope whose steps wander by 20%.
constexpr char kLateAndJittery[] =
    "sensor mag late 80ms\n"
    "sensor mag signal moving\n"
    "sensor gyro jitter 20%\n"
    "configure mag 50 100ms\n"
    "configure gyro 200 50ms\n"
    "run 5s\n";

class Verdicts : public SimSessionTest {
 protected:
  void SetUp() override { openSession(ORVELT_NANOAPP_PATH); }
  //! "sensor check" of every verdict that counts as a failure.
  std::set<std::string> failing() {
    std::set<std::string> out;
    for (const SensorReport &r : session_->reports()) {
      for (const Verdict &v : r.checks) {
        if (v.failing()) {
          out.insert(r.name + " " + v.check);
        }
      }
    }
    return out;
  }
  const Verdict *find(const std::string &sensor, const std::string &check) {
    verdicts_ = session_->checks(session_->profile());
    for (const Verdict &v : verdicts_) {
      if (v.sensor == sensor && v.check == check) {
        return &v;
      }
    }
    return nullptr;
  }
  std::vector<Verdict> verdicts_;
};

TEST_F(Verdicts, EachProfileFailsWhatItShould) {
  struct Case {
    const char *profile;
    std::set<std::string> failing;
  };
  const std::vector<Case> cases = {
      // 159 ms is older than 100 ms + 2.5 x 22.2 ms allows.
      {"standard", {"mag clock-source"}},
      // Jitter is reported only, and 159 ms is within the sync bound of 1165.6 ms.
      {"cts", {}},
      // The jitter enforced; the high-fidelity noise limit of 2 uT is below the turning
      // magnetometer's spread.
      {"cts-hifi", {"gyro jitter", "mag std-dev"}},
      {"none", {}},
  };
  for (const Case &c : cases) {
    openSession(ORVELT_NANOAPP_PATH);
    session_->setProfile(*findProfile(c.profile));
    run(kLateAndJittery);
    EXPECT_EQ(failing(), c.failing) << c.profile;
    EXPECT_EQ(session_->finish(), c.failing.empty() ? 0 : 1) << c.profile;
  }
}

TEST_F(Verdicts, TheNumbersBehindTheVerdicts) {
  run(kLateAndJittery);
  const Verdict *clock = find("mag", "clock-source");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->outcome, Verdict::Outcome::kFailed);
  EXPECT_EQ(clock->detail, "3 of 245 samples older than 155.6 ms, worst 159.3 ms");
  EXPECT_DOUBLE_EQ(clock->limit, 155.5555555555555555);
  const Verdict *sync = find("mag", "timestamp-sync");
  ASSERT_NE(sync, nullptr);
  EXPECT_TRUE(sync->passed());
  EXPECT_DOUBLE_EQ(sync->limit, 1165.5555555555555555);
  const Verdict *jitter = find("gyro", "jitter");
  ASSERT_NE(jitter, nullptr);
  EXPECT_EQ(jitter->outcome, Verdict::Outcome::kFailed);
  EXPECT_FALSE(jitter->enforced);
  EXPECT_DOUBLE_EQ(jitter->limit, 0.2);  // 2 x 2% of 5 ms
}

// Strict: a check not judged (a segment too short for event-count) fails the session, as a
// failed one does; without it, it neither passes nor fails.
TEST_F(Verdicts, StrictMakesNotJudgedAFailure) {
  for (const bool strict : {false, true}) {
    openSession(ORVELT_NANOAPP_PATH);
    session_->setStrict(strict);
    run("configure accel 50\nrun 1s\n");
    const Verdict *count = find("accel", "event-count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->outcome, Verdict::Outcome::kNotJudged);
    const SummaryEvent summary = session_->summary();
    EXPECT_EQ(summary.checksFailed, 0);
    EXPECT_GT(summary.checksNotJudged, 0);
    EXPECT_EQ(summary.failures, strict ? summary.checksNotJudged : 0) << strict;
    EXPECT_EQ(session_->finish(), strict ? 1 : 0) << strict;
  }
}

// A jittered sample is never stamped after the event that carries it is delivered: not at 3%,
// not at 100% of the interval.
TEST_F(Verdicts, NoSimulatedSampleIsStampedAfterItsReceipt) {
  run("sensor gyro jitter 100%\nsensor accel jitter 3%\nconfigure gyro 200 50ms\n"
      "configure accel 100 10ms\nrun 10s\n");
  for (const uint8_t type : {SENS_TYPE_GYRO_V01, SENS_TYPE_ACCEL_V01}) {
    const SensorReport *r = reportFor(type);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->stream.received, 1000u);
    EXPECT_EQ(r->stream.future, 0u) << r->name << ": " << r->stream.futureMaxNs << " ns ahead";
  }
  // At 100% a step can reach twice the interval: gaps, but no timestamp in the future.
  EXPECT_EQ(failing(), (std::set<std::string>{"gyro event-gap"}));
}

// One stream, one rule: the summary's gaps, overlaps and rate are the event-gap, ordering and
// frequency checks' figures, on an accelerometer at 70% jitter, 100 Hz and then 50 Hz (whose
// steps reach 1.5 T often and 1.8 T rarely), and on one with dropped and late readings.
TEST_F(Verdicts, TheSummaryCountsWhatTheChecksFound) {
  for (const char *script :
       {"sensor accel jitter 70%\nconfigure accel 100\nrun 5s\nconfigure accel 50\nrun 5s\n",
        "sensor accel drop 5% late 30ms\nconfigure accel 100 50ms\nrun 5s\ndisable\nrun 1s\n"
        "enable\nrun 2s\n"}) {
    openSession(ORVELT_NANOAPP_PATH);
    run(script);
    const SensorReport *accel = reportFor(SENS_TYPE_ACCEL_V01);
    ASSERT_NE(accel, nullptr);
    double gaps = 0;
    double disorder = 0;
    double rate = 0;
    for (const Verdict &v : accel->checks) {
      gaps += v.check == "event-gap" ? v.value : 0;
      disorder += v.check == "ordering" ? v.value : 0;
      rate = v.check == "frequency" ? v.value : rate;
    }
    EXPECT_GT(accel->stream.received, 500u) << script;
    EXPECT_EQ(static_cast<double>(accel->stream.gaps), gaps) << script;
    EXPECT_EQ(static_cast<double>(accel->stream.overlaps), disorder) << script;
    EXPECT_EQ(accel->stream.measuredHz, rate) << script;
  }
}

// The answer to disable is lost: the host never heard that forwarding went off, but the
// simulator saw the readings suppressed. They count once, as suppressed: no gap, no drop, and
// the rate is the sensor's.
TEST_F(Verdicts, ReadingsSuppressedUnderALostAnswerCountOnce) {
  run("configure accel 50\nrun 1s\nfault heap-refuse after 0 for 1\ndisable\nfault clear\n"
      "run 1s\nenable\nrun 1s\n");
  const SensorReport *accel = reportFor(SENS_TYPE_ACCEL_V01);
  ASSERT_NE(accel, nullptr);
  EXPECT_EQ(accel->generated, 150u);
  EXPECT_EQ(accel->suppressed, 50u);
  EXPECT_EQ(accel->stream.received, 100u);
  EXPECT_EQ(accel->dropped, 0u);
  EXPECT_EQ(accel->stream.gaps, 0u);
  EXPECT_NEAR(accel->stream.measuredHz, 50.0, 0.01);
  EXPECT_EQ(failing(), (std::set<std::string>{})) << ::testing::PrintToString(accel->problems);
}

// A sensor type the nanoapp does not forward is never expected to deliver, nor judged.
TEST_F(Verdicts, UnforwardedTypesAreNotJudged) {
  run("configure temp 1\nrun 5s\n");
  const SensorReport *temp = reportFor(SENS_TYPE_TEMP_V01);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->dropped, 0u);
  EXPECT_EQ(session_->checks(session_->profile()).size(), 0u);
  EXPECT_EQ(session_->finish(), 0);
}

// The verdicts in each output: a summary line, the JSON summary's checks, a JUnit case
// named sensor.check.
TEST_F(Verdicts, AppearInEveryOutput) {
  const test::TempDir dir("verdicts-junit");
  const std::string junitPath = (dir.path() / "report.xml").string();
  std::ostringstream text, json;
  TextRenderer textOut(text, true);
  JsonRenderer jsonOut(json, true);
  JUnitWriter junit(junitPath, "test", [](const std::string &, const std::string &) {});
  session_->addObserver(&textOut);
  session_->addObserver(&jsonOut);
  session_->addObserver(&junit);
  run(kLateAndJittery);
  session_->finish();
  EXPECT_NE(text.str().find("    check FAILED mag clock-source: 3 of 245 samples older than "
                            "155.6 ms, worst 159.3 ms\n"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("    check REPORTED gyro jitter: "), std::string::npos);
  EXPECT_NE(text.str().find("checks (standard): 22 passed, 1 failed, 1 reported; 1 failure(s)"),
            std::string::npos)
      << text.str();

  nlohmann::json summary;
  std::istringstream lines(json.str());
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line);
    if (record["kind"] == "summary") {
      summary = record;
    }
  }
  EXPECT_EQ(summary["profile"], "standard");
  int clockChecks = 0;
  for (const auto &c : summary["checks"]) {
    if (c["sensor"] == "mag" && c["check"] == "clock-source") {
      ++clockChecks;
      EXPECT_EQ(c["segment"], 0);
      EXPECT_EQ(c["profile"], "standard");
      EXPECT_EQ(c["passed"], false);
      EXPECT_EQ(c["judged"], true);
      EXPECT_EQ(c["count"], 3);
      EXPECT_EQ(c["unit"], "ms");
      EXPECT_NEAR(c["value"].get<double>(), 159.3, 0.05);
      EXPECT_NEAR(c["limit"].get<double>(), 155.556, 0.001);
    }
  }
  EXPECT_EQ(clockChecks, 1);
  EXPECT_EQ(summary["checksFailed"], 1);

  std::ifstream in(junitPath);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<testcase classname=\"check.standard\" name=\"mag.clock-source\"><failure "
                     "message=\"3 of 245 samples older than 155.6 ms, worst 159.3 ms\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("name=\"gyro.jitter\"/>"), std::string::npos);  // reported: no failure
  EXPECT_EQ(xml.find("name=\"accel."), std::string::npos);           // never configured: no cases
}

// What a user meets at the prompt: a note that an unforwarded type sends nothing, a
// one-shot sensor called so, a summary on the way that the end's outputs leave alone, and
// each verb's whole grammar.
TEST_F(Verdicts, WhatTheSessionTellsOnTheWay) {
  std::ostringstream text;
  TextRenderer out(text, true);
  session_->addObserver(&out);
  run("configure temp 1\nconfigure any-motion 0 one-shot\nrun 2s\nsummary\nhelp expect\n"
      "help fly\n");
  const std::string t = text.str();
  EXPECT_NE(
      t.find("note: the nanoapp does not forward sensor type 11 (temp): no batches will come"),
      std::string::npos)
      << t;
  EXPECT_NE(t.find("summary so far at t=2.000 s\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  one-shot\n"), std::string::npos) << t;
  EXPECT_NE(t.find("expect latency <sensor> <p50|p95|max> [op] <duration>"), std::string::npos);
  EXPECT_EQ(session_->failures(), 1);  // help fly
  session_->finish();
  EXPECT_NE(text.str().find("\nsummary at t=2.000 s\n"), std::string::npos);
}

}  // namespace
}  // namespace orvelt::session

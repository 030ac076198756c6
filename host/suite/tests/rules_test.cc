// Copyright 2026 The ORVELT Authors.
//
// The cells' own rules on synthetic observations, each just either side of its threshold, and
// each failing when it has nothing to judge.
#include <gtest/gtest.h>

#include "orvelt_suite/runner.h"

namespace orvelt::suite {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;

// Observations written in order: each message takes the next place.
struct Fixture {
  Observed o;
  // One counter numbers batches and answers together, as the runner's observer does, so a rule can
  // tell which came first even when their times are equal.
  size_t order = 0;

  // Every sample of the batch gets the same value on its first axis and zero on the other two.
  // Only the on-change test passes a value; the other tests are about times and order.
  void batch(uint64_t receiveNs, std::vector<uint64_t> times, float value = 0) {
    Observed::Batch b;
    b.receiveNs = receiveNs;
    b.order = order++;
    for (uint64_t t : times) {
      b.samples.push_back({t, {value, 0, 0}});
    }
    o.batches.push_back(b);
  }
  // A marked line at startNs; with an answer, the line got one (enabled, interval).
  void mark(const std::string &name, uint64_t startNs, bool answered = false, bool enabled = false,
            uint64_t intervalNs = 0) {
    Observed::Mark m;
    m.name = name;
    m.startNs = startNs;
    // The start is noted before the answer takes its place and the end after it. Following one
    // batch, an answered mark has start 1, answer 1 and end 2; an unanswered one has start and end
    // both 1.
    m.startOrder = order;
    if (answered) {
      // The answer arrives at the mark's own start time, so only its order places it after the
      // line was sent.
      m.answer = Observed::Answer{startNs, order++, 0, enabled, intervalNs};
    }
    m.endOrder = order;
    o.marks.push_back(m);
  }
};

// Only the kind and the numbers are filled in. The key, sensor and lines keep their defaults,
// since judgeRule is given finished observations and no session is run.
Cell cellOf(CellKind kind, double hz, double otherHz = 0, uint64_t latencyNs = 0) {
  Cell c;
  c.kind = kind;
  c.hz = hz;
  c.otherHz = otherHz;
  c.latencyNs = latencyNs;
  return c;
}

// 50 Hz with 200 ms latency: a grace of 220 ms after the release at 2 s.
TEST(SuiteRules, ReleaseAllowsOneLatencyAndOneIntervalOfGrace) {
  const Cell cell = cellOf(CellKind::kRelease, 50, 0, 200 * kMs);
  struct Case {
    const char *what;
    std::optional<uint64_t> lateBatchNs;  // a batch after the release, received then
    bool statusAnswered, statusEnabled, batchBefore;
    bool ok;
    // Null where the verdict's wording is not compared.
    const char *detail;
  };
  // The grace is the 200 ms latency plus one interval at 50 Hz, 20 ms.
  const uint64_t r = 2 * kSecond, grace = 220 * kMs;
  // The late batch in the third row comes at 2220000001 ns. Its lateness and the grace both print
  // as 220.000 ms, so the wording hides the 1 ns that decides the verdict.
  const Case cases[] = {
      {"nothing after", std::nullopt, true, false, true, true, nullptr},
      {"at the grace's end", r + grace, true, false, true, true, nullptr},
      {"1 ns past it", r + grace + 1, true, false, true, false,
       "a batch at t=2.220000, 220.000 ms after the release, past its grace of 220.000 ms"},
      {"status enabled", std::nullopt, true, true, true, false,
       "the status after the release says enabled"},
      {"status unanswered", std::nullopt, false, false, true, false,
       "the status after the release got no answer"},
      {"nothing before", std::nullopt, true, false, false, false,
       "no batch before the release: nothing to judge"},
  };
  for (const Case &c : cases) {
    Fixture f;
    if (c.batchBefore) {
      f.batch(r - 10 * kMs, {r - 30 * kMs});
    }
    // Both marks start at the same time, so their order alone puts the status after the release.
    f.mark("release", r, true);
    f.mark("status", r, c.statusAnswered, c.statusEnabled);
    if (c.lateBatchNs) {
      // The sample time is the release itself in both late cases, and only the time of receipt
      // differs. The pair therefore shows that the grace is measured to the receipt of the batch,
      // not to its samples.
      f.batch(*c.lateBatchNs, {r});
    }
    const auto v = judgeRule(cell, f.o);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->ok, c.ok) << c.what << ": " << v->detail;
    if (c.detail != nullptr) {
      EXPECT_EQ(v->detail, c.detail) << c.what;
    }
  }
}

// 50 samples after 0.5 s to settle: 49 intervals whose mean is within 10% of 1/hz.
TEST(SuiteRules, RateChangeMeanIntervalWithinTenPercentExactly) {
  const Cell cell = cellOf(CellKind::kRateChange, 100, 10);  // to 10 Hz, then back to 100 Hz
  // The 10 Hz stretch is right; the 100 Hz one has the span under test (49 T = 490 ms).
  struct Case {
    uint64_t span;
    size_t samples;
    bool ok;
  };
  // At 100 Hz, 49 intervals take 490 ms. A span of 441 ms is a mean of 9 ms and 539 ms one of 11
  // ms, the two edges of the tolerance, and both edges still pass.
  const Case cases[] = {
      {441 * kMs, 50, true},       // 0.9 x 490 ms
      {441 * kMs - 1, 50, false},  // just under
      {539 * kMs, 50, true},       // 1.1 x 490 ms
      {539 * kMs + 1, 50, false},  // just over
      {490 * kMs, 49, false},      // one sample short
  };
  for (const Case &c : cases) {
    Fixture f;
    f.mark("change", kSecond);
    std::vector<uint64_t> slow;
    for (int i = 0; i < 50; ++i) {
      // Fifty samples from 1.5 s to 6.4 s, exactly 100 ms apart, so this stretch cannot be what
      // fails a case.
      slow.push_back(kSecond + 500 * kMs + i * 100 * kMs);
    }
    // A sample before the settling ends is not judged.
    slow.insert(slow.begin(), kSecond + 499 * kMs);
    // The batch must be added before the second mark: its order then places it in the 10 Hz
    // stretch, though it is received at the very moment the next one starts.
    f.batch(10 * kSecond, slow);
    f.mark("change", 10 * kSecond);
    std::vector<uint64_t> fast;
    const uint64_t from = 10 * kSecond + 500 * kMs;
    for (size_t i = 0; i + 1 < c.samples; ++i) {
      fast.push_back(from + i * 10 * kMs);
    }
    // The last sample is placed by the span and not by the 10 ms step, which lets a case move the
    // mean by a single nanosecond. The loop above therefore stops one sample short.
    fast.push_back(from + c.span);
    f.batch(12 * kSecond, fast);
    const auto v = judgeRule(cell, f.o);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ok, c.ok) << c.span << " ns over " << c.samples << ": " << v->detail;
  }
}

TEST(SuiteRules, ForwardingOffMeansNoBatchBetweenDisablesAnswerAndEnable) {
  const Cell cell = cellOf(CellKind::kForwarding, 50);
  struct Case {
    const char *what;
    bool before, whileOff, after, disableAnswered;
    bool ok;
  };
  const Case cases[] = {
      {"clean", true, false, true, true, true},
      {"a batch while off", true, true, true, true, false},
      {"nothing after enable", true, false, false, true, false},
      {"nothing before disable", false, false, true, true, false},
      {"disable unanswered", true, false, true, false, false},
  };
  for (const Case &c : cases) {
    Fixture f;
    if (c.before) {
      f.batch(kSecond, {kSecond});
    }
    // With all batches present the order is: batch 0, answer to disable 1, batch while off 2,
    // answer to enable 3, batch after 4. Number 2 is the one the rule must refuse.
    f.mark("disable", kSecond, c.disableAnswered);
    if (c.whileOff) {
      f.batch(2 * kSecond, {2 * kSecond});
    }
    f.mark("enable", 3 * kSecond, true);
    if (c.after) {
      f.batch(4 * kSecond, {4 * kSecond});
    }
    const auto v = judgeRule(cell, f.o);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ok, c.ok) << c.what << ": " << v->detail;
  }
}

TEST(SuiteRules, OneShotAtMostOneOccurrenceThenDone) {
  const Cell cell = cellOf(CellKind::kOneShot, 0);
  struct Case {
    size_t occurrences;
    bool statusEnabled;
    bool ok;
  };
  // Two occurrences fail even when the sensor reports itself done, and a sensor still enabled
  // fails whether it fired once or not at all.
  const Case cases[] = {{1, false, true}, {2, false, false}, {0, true, false}, {1, true, false}};
  for (const Case &c : cases) {
    Fixture f;
    for (size_t i = 0; i < c.occurrences; ++i) {
      f.batch((i + 1) * kSecond, {(i + 1) * kSecond});
    }
    f.mark("status", 20 * kSecond, true, c.statusEnabled);
    const auto v = judgeRule(cell, f.o);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ok, c.ok) << c.occurrences << " occurrences: " << v->detail;
  }
}

TEST(SuiteRules, OnChangeRefusesARepeatedValueAcrossBatches) {
  const Cell cell = cellOf(CellKind::kOnChange, 0);
  Fixture changes;
  changes.batch(kSecond, {kSecond}, 1);
  changes.batch(2 * kSecond, {2 * kSecond}, 0);
  EXPECT_TRUE(judgeRule(cell, changes.o)->ok);
  // Copying the fixture copies its counter too, so the third batch takes place 2. Each batch holds
  // a single sample, so the repeat can be found only by comparing across batches.
  Fixture repeat = changes;
  repeat.batch(3 * kSecond, {3 * kSecond}, 0);
  const auto v = judgeRule(cell, repeat.o);
  EXPECT_FALSE(v->ok);
  EXPECT_EQ(v->detail, "the sample at t=3.000000 repeats the one before: no change");
  EXPECT_FALSE(judgeRule(cell, Observed{})->ok);  // nothing to judge
}

TEST(SuiteRules, AnotherClientMaySpeedUpNeverSlowDown) {
  const Cell cell = cellOf(CellKind::kTwoClients, 25, 400);
  // The first client's own interval: 1/25 Hz is 40 ms.
  const uint64_t own = 40 * kMs;
  struct Case {
    uint64_t afterSlower;
    bool enabledAfterRelease;
    bool ok;
  };
  // An interval equal to the client's own passes and one 1 ns longer fails. In the last row the
  // interval is right but the sensor is off after the other client's release, which fails as well.
  const Case cases[] = {{own, true, true}, {own + 1, true, false}, {own, false, false}};
  for (const Case &c : cases) {
    Fixture f;
    f.mark("baseline", kSecond, true, true, own);
    f.mark("after", 2 * kSecond, true, true, 2500000);  // sped up by the faster request
    f.mark("after", 3 * kSecond, true, true, c.afterSlower);
    f.mark("after", 4 * kSecond, true, c.enabledAfterRelease, own);
    const auto v = judgeRule(cell, f.o);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ok, c.ok) << v->detail;
  }
}

// The result is empty, not a failed verdict, even with nothing observed. runCell then adds no rule
// check, and the profile's checks alone judge the streaming.
TEST(SuiteRules, RateAndBatchCellsHaveNoRuleOfTheirOwn) {
  EXPECT_FALSE(judgeRule(cellOf(CellKind::kRate, 50), Observed{}));
  EXPECT_FALSE(judgeRule(cellOf(CellKind::kBatch, 50), Observed{}));
}

}  // namespace
}  // namespace orvelt::suite

// Copyright 2026 The ORVELT Authors.
//
// The cells' own rules on synthetic observations, each just either side of its threshold, and
// each failing when it has nothing to judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "orvelt_suite/cells.h"
#include "orvelt_suite/runner.h"

namespace orvelt::suite {
namespace {

// Times and intervals in these tests are in nanoseconds.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;

// Observations written in order: each message takes the next place.
struct Fixture {
  Observed o;
  // Batches and answers share this count, as they do in the runner's observer, so what came before
  // or after a marked line is known even where the times are equal.
  size_t order = 0;

  // Each time becomes one sample with value as its x; y and z stay 0. The receive time is
  // separate, so a test can deliver old samples late.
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
    // Follows runCell: the start order is taken before the answer and the end order after it. An
    // answered line at order 3 spans 3 to 4, an unanswered one 3 to 3.
    Observed::Mark m;
    m.name = name;
    m.startNs = startNs;
    m.startOrder = order;
    if (answered) {
      // The answer arrives at the line's own start time, so only its order shows that it came
      // later.
      m.answer = Observed::Answer{startNs, order++, 0, enabled, intervalNs};
    }
    m.endOrder = order;
    o.marks.push_back(m);
  }
};

// Sets only the numbers a rule works from, with no key, sensor or lines. The two-client test needs
// a generated cell instead, because its expected answer counts follow from the cell's lines.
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
    const char *detail;
  };
  const uint64_t r = 2 * kSecond, grace = 220 * kMs;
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
      // Received 10 ms before the release, this shows that the sensor was streaming; without it,
      // silence afterwards would prove nothing.
      f.batch(r - 10 * kMs, {r - 30 * kMs});
    }
    f.mark("release", r, true);
    f.mark("status", r, c.statusAnswered, c.statusEnabled);
    if (c.lateBatchNs) {
      // The sample is stamped at the release itself in each late case, so what decides is when the
      // batch was received. One nanosecond past the grace fails, though the message rounds both
      // figures to 220.000 ms.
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
  // The first four rows have 49 intervals of 10 ms nominal, so the limits are means of 9 ms and 11
  // ms. The last row's mean, 490 ms over 48 intervals or about 10.2 ms, is within tolerance: it
  // fails for its sample count alone.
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
    // 50 samples from 1.5 s to 6.4 s, exactly 100 ms apart, so that a failure can only come from
    // the fast stretch.
    for (int i = 0; i < 50; ++i) {
      slow.push_back(kSecond + 500 * kMs + i * 100 * kMs);
    }
    // A sample before the settling ends is not judged.
    slow.insert(slow.begin(), kSecond + 499 * kMs);
    // Received at the very time of the second change but ahead of it in message order, so it
    // belongs to the 10 Hz stretch.
    f.batch(10 * kSecond, slow);
    f.mark("change", 10 * kSecond);
    std::vector<uint64_t> fast;
    const uint64_t from = 10 * kSecond + 500 * kMs;
    for (size_t i = 0; i + 1 < c.samples; ++i) {
      fast.push_back(from + i * 10 * kMs);
    }
    // A mean interval depends only on the first and last sample, so moving the last one sets the
    // span to the nanosecond. With 50 samples the one before it lies 480 ms in, so in the 441 ms
    // rows the last time steps back.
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
  // Each failing row breaks one condition. Batches on both sides are required so that the silence
  // between them can be put down to the switch, and the disable's answer marks where that silence
  // begins.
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
      // Shares its time with the disable; only the message order puts it before.
      f.batch(kSecond, {kSecond});
    }
    f.mark("disable", kSecond, c.disableAnswered);
    if (c.whileOff) {
      // Falls between the disable's answer and the start of the enable, the stretch that must stay
      // empty.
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
  // One occurrence followed by a disabled status passes. A second occurrence fails it, and so does
  // a status still enabled, whether or not anything occurred.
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
  // The copy keeps the message count too, so the added batch continues the sequence. Its 0 repeats
  // the last value of the batch before, which a comparison within one batch would miss.
  Fixture repeat = changes;
  repeat.batch(3 * kSecond, {3 * kSecond}, 0);
  const auto v = judgeRule(cell, repeat.o);
  EXPECT_FALSE(v->ok);
  EXPECT_EQ(v->detail, "the sample at t=3.000000 repeats the one before: no change");
  EXPECT_FALSE(judgeRule(cell, Observed{})->ok);  // nothing to judge
}

// The two-client cell of a 400 Hz sensor: the first client at 25 Hz (40 ms), the second at
// 400 Hz (2.5 ms), then 1 Hz, then released. Its lines hold 7 commands of each client, 10 of
// them sent while the second was connected (its 7, the first's 3 statuses).
TEST(SuiteRules, TwoClientsTheLastRequestWinsAndBothSeeEverything) {
  const SuiteSensor accel{1, "accel", 400, Reporting::kContinuous};
  const std::vector<Cell> cells = generateCells({accel}, {}, true);
  const auto two = std::find_if(cells.begin(), cells.end(),
                                [](const Cell &c) { return c.kind == CellKind::kTwoClients; });
  ASSERT_NE(two, cells.end());
  struct Case {
    const char *what;
    // The defaults describe a sound run, and a case changes only what it tests. The second
    // client's slow interval is separate so that the two statuses can disagree.
    uint64_t fast = 2500000, slow = kSecond, secondSlow = kSecond;
    bool releasedEnabled = false;
    // Totals of a client's own answers and those it saw for the other: 7 + 7 for the first, 7 + 3
    // for the second, which connected later.
    uint64_t firstAnswers = 14, secondAnswers = 10;
    bool missingInSecond = false, extraInSecond = false, earlyOnlyInFirst = false;
    bool secondBatches = true;
    bool ok = true;
  };
  std::vector<Case> cases(17);
  cases[0].what = "a sound system";
  cases[1] = {"the faster request met at its edge, 2.5 ms"};
  cases[2] = {"the faster request not met: 2.5 ms + 1 ns", 2500001};
  // Set after the assignment, because assigning a whole case puts each field it does not name back
  // to its default.
  cases[2].ok = false;
  cases[3] = {"the slower request met at its edge, 1 s"};
  cases[4] = {"the slower request not met: 1 s + 1 ns", 2500000, kSecond + 1, kSecond + 1};
  cases[4].ok = false;
  // 2.5 ms is well within the 1 s limit, so this fails only because the interval did not grow
  // after the slower request. The next case grows by 1 ns and passes.
  cases[5] = {"the slower request did not win: still 2.5 ms", 2500000, 2500000, 2500000};
  cases[5].ok = false;
  cases[6] = {"the slower request won just: 2.5 ms + 1 ns", 2500000, 2500001, 2500001};
  // 1 s less 1 ns would satisfy the slower request by itself; the disagreement between the clients
  // is what fails.
  cases[7] = {"the clients' status differ", 2500000, kSecond, kSecond - 1};
  cases[7].ok = false;
  cases[8].what = "the release did not win";
  cases[8].releasedEnabled = true;
  cases[8].ok = false;
  cases[9].what = "the first client one answer short";
  cases[9].firstAnswers = 13;
  cases[9].ok = false;
  cases[10].what = "the second client one answer short";
  cases[10].secondAnswers = 9;
  cases[10].ok = false;
  cases[11].what = "a batch of the second's span missing from its stream";
  cases[11].missingInSecond = true;
  cases[11].ok = false;
  cases[12].what = "a batch the first never received";
  cases[12].extraInSecond = true;
  cases[12].ok = false;
  cases[13].what = "a batch before the second connected: the first's alone";
  cases[13].earlyOnlyInFirst = true;
  cases[14].what = "the second received no batch";
  cases[14].secondBatches = false;
  cases[14].ok = false;
  // The expected counts are minimums: 20 answers where 14 are needed still pass.
  cases[15].what = "more answers than commands (the daemon's own)";
  cases[15].firstAnswers = 20;
  cases[16].what = "the second's answers at their edge";
  cases[16].secondAnswers = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture first, second;
    // Only the first client has this mark, as the second is not connected yet.
    first.mark("own", kSecond, true, true, 40 * kMs);
    if (c.earlyOnlyInFirst) {
      // Its sample, at 0.96 s, is older than the second client's first at 1.1 s, so its absence
      // there is not a loss.
      first.batch(kSecond, {kSecond - 40 * kMs});
    }
    first.mark("fast", 2 * kSecond, true, true, c.fast);
    second.mark("fast", 2 * kSecond, true, true, c.fast);
    first.mark("slow", 3 * kSecond, true, true, c.slow);
    second.mark("slow", 3 * kSecond, true, true, c.secondSlow);
    first.mark("released", 4 * kSecond, true, c.releasedEnabled);
    second.mark("released", 4 * kSecond, true, c.releasedEnabled);
    for (uint64_t t = 1; t <= 5; ++t) {
      first.batch(kSecond + t * 100 * kMs, {kSecond + t * 100 * kMs});
      // Dropping the batch at 1.3 s leaves a hole between those at 1.2 s and 1.4 s, inside the
      // span the second client certainly received.
      if (c.secondBatches && !(c.missingInSecond && t == 3)) {
        second.batch(kSecond + t * 100 * kMs, {kSecond + t * 100 * kMs});
      }
    }
    if (c.extraInSecond) {
      second.batch(2 * kSecond, {2 * kSecond});
    }
    first.o.answers = 7;
    // The case's total less the client's own 7, so 13 leaves 6. The counts are unsigned: a total
    // below 7 would wrap to a huge number.
    first.o.otherClientMessages = c.firstAnswers - 7;
    second.o.answers = 7;
    second.o.otherClientMessages = c.secondAnswers - 7;
    // The second client's observations travel inside the first's, as runCell passes them; a null
    // pointer here means that no second client connected.
    first.o.second = std::make_shared<Observed>(second.o);
    const auto v = judgeRule(*two, first.o);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ok, c.ok) << v->detail;
  }
  EXPECT_FALSE(judgeRule(*two, Observed{})->ok);  // no second client: nothing to judge
}

// No verdict at all, rather than a failed one, even with nothing observed: runCell then adds no
// rule check and leaves these cells to their lines and the profile's checks.
TEST(SuiteRules, RateAndBatchCellsHaveNoRuleOfTheirOwn) {
  EXPECT_FALSE(judgeRule(cellOf(CellKind::kRate, 50), Observed{}));
  EXPECT_FALSE(judgeRule(cellOf(CellKind::kBatch, 50), Observed{}));
}

}  // namespace
}  // namespace orvelt::suite

// Copyright 2026 The ORVELT Authors.
//
// expect call: the nanoapp's last call of a CHRE sensor function for a sensor, as the
// simulated runtime logged it, against what the line asks; each field just either side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_session_test.h"

namespace orvelt::session {
namespace {

// Keeps the expect verdicts and the errors of the lines.
class Verdicts : public SessionObserver {
 public:
  // Events are copied and kept, so a test can check them after the script has run.
  void onExpect(const ExpectEvent &e) override { expects.push_back(e); }
  void onError(const ErrorEvent &e) override { errors.push_back(e.message); }
  std::vector<ExpectEvent> expects;
  std::vector<std::string> errors;
};

class ExpectCallTest : public SimSessionTest {
 protected:
  // gtest calls this once before the test body, and the table tests call it again for each row so
  // that no row sees an earlier row's calls.
  void SetUp() override {
    openSession(ORVELT_NANOAPP_PATH);
    session_->addObserver(&verdicts_);
  }
  Verdicts verdicts_;
};

// An empty before means that no sensor call precedes the expect line; several lines are separated
// by newlines.
struct Case {
  const char *name;
  const char *before;  // lines run first
  const char *expect;  // after "expect call "
  bool ok;
};

TEST_F(ExpectCallTest, TheLastCallAgainstEachField) {
  // Numeric fields must match to the nanosecond. At 200 Hz the interval is 5 ms, or 5000000 ns, so
  // 5000001ns fails, as does 99999999ns against a latency of 100 ms.
  const Case cases[] = {
      {"configure as asked", "configure gyro 200 100ms",
       "chreSensorConfigure gyro interval 5ms "
       "latency 100ms mode continuous",
       true},
      {"latency a hair short", "configure gyro 200 100ms",
       "chreSensorConfigure gyro latency 99999999ns", false},
      {"interval a hair long", "configure gyro 200 100ms",
       "chreSensorConfigure gyro interval 5000001ns", false},
      {"another mode", "configure gyro 200 100ms", "configure gyro mode passive-continuous", false},
      {"the last of two", "configure gyro 200 100ms\nconfigure gyro 100 0",
       "configure gyro interval 10ms latency 0", true},
      {"a release is mode done", "configure gyro 200 100ms\nrelease gyro",
       "configure gyro mode done result true", true},
      {"a mode CHRE does not know, passed on", "configure gyro 200 100ms mode=99",
       "configure gyro mode mode=99", true},
      {"the default rate", "configure gyro default", "configure gyro interval default latency 0",
       true},
      {"find by type", "find accel", "chreSensorFindDefault accel result true", true},
      {"no call at all", "", "configure mag", false},
      {"another sensor's call", "configure gyro 200", "configure accel", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // With an empty before the script starts with a blank line, which must add no verdict of its
    // own.
    run(std::string(c.before) + "\nexpect call " + c.expect + "\n");
    ASSERT_EQ(verdicts_.expects.size(), 1u);
    EXPECT_EQ(verdicts_.expects[0].ok, c.ok) << verdicts_.expects[0].actual;
    // Without this reset the next row would find two verdicts and stop at the size check.
    verdicts_ = Verdicts{};
  }
}

TEST_F(ExpectCallTest, SaysWhatTheCallWas) {
  // The clock moves on a second before the expect, yet the text must give t=0.000000, the time of
  // the call. Asking for 50ms doesn't change what is reported: actual shows the 100 ms that was
  // configured.
  run("configure gyro 200 100ms\nrun 1s\nexpect call configure gyro latency 50ms\n");
  ASSERT_EQ(verdicts_.expects.size(), 1u);
  EXPECT_EQ(verdicts_.expects[0].actual,
            "chreSensorConfigure(handle 1004, continuous, interval 5 ms, latency 100 ms) = true at "
            "t=0.000000");
}

TEST_F(ExpectCallTest, ABadLineIsAnErrorNotAVerdict) {
  // In turn: nothing asked, an unknown function, an unknown field, a field that find does not
  // take, a field without its value, and a value that does not parse.
  for (const char *line :
       {"expect call", "expect call chreFrobnicate gyro", "expect call configure gyro speed 3",
        "expect call find gyro mode done", "expect call configure gyro interval",
        "expect call configure gyro "
        "latency soon"}) {
    SCOPED_TRACE(line);
    SetUp();
    run(line);
    // No configure ran first, so a line that parsed would give a failed verdict here, as in the
    // "no call at all" row above.
    EXPECT_TRUE(verdicts_.expects.empty());
    EXPECT_EQ(verdicts_.errors.size(), 1u);
    verdicts_ = Verdicts{};
  }
}

}  // namespace
}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// The session language and what the host is shown, with the real nanoapp loaded into the
// simulated runtime.
#include "orvelt_session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/script.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/temp_dir.h"
#include "sim_session_test.h"

namespace orvelt::session {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

struct Outputs {
  bool json = false;
  bool quiet = false;
  std::string csvDir;
};

class SessionTest : public SimSessionTest {
 protected:
  void begin(Outputs outputs = {}) {
    csv_.reset();
    openSession(ORVELT_NANOAPP_PATH);
    if (HasFatalFailure()) {
      return;
    }
    text_ = std::make_unique<TextRenderer>(out_, outputs.quiet);
    json_ = std::make_unique<JsonRenderer>(out_, outputs.quiet);
    session_->addObserver(&errors_);
    session_->addObserver(outputs.json ? static_cast<SessionObserver *>(json_.get()) : text_.get());
    if (!outputs.csvDir.empty()) {
      csv_ = std::make_unique<CsvWriter>(outputs.csvDir,
                                         [this](const std::string &where, const std::string &what) {
                                           session_->reportError(where, what);
                                         });
      std::string error;
      ASSERT_TRUE(csv_->open(&error)) << error;
      session_->addObserver(csv_.get());
    }
  }
  void SetUp() override { begin(); }

  std::ostringstream out_;
  std::ostringstream err_;
  ErrorLog errors_{err_};
  std::unique_ptr<TextRenderer> text_;
  std::unique_ptr<JsonRenderer> json_;
  std::unique_ptr<CsvWriter> csv_;
};

TEST(Durations, ReadWithTheirUnits) {
  const std::pair<const char *, uint64_t> good[] = {
      {"0", 0},
      {"2s", 2 * kSecond},
      {"500ms", 500 * kMs},
      {"1m", 60 * kSecond},
      {"2min", 120 * kSecond},
      {"1h", 3600 * kSecond},
      {"1.5s", 1500 * kMs},
      {"20us", 20000},
      {"100ns", 100},
      {"0.25ms", 250000},
      {"010ms", 10 * kMs},  // decimal, not octal
      {"0.5h", 1800 * kSecond},
  };
  for (const auto &[text, ns] : good) {
    EXPECT_EQ(parseDuration(text), std::optional<uint64_t>(ns)) << text;
  }
  for (const char *bad :
       {"", "5", "s", "-1s", "+1s", "1x", "1.2.3s", "ms", "1 s", "1e3s", "nan s"}) {
    bool tooLarge = true;
    EXPECT_EQ(parseDuration(bad, &tooLarge), std::nullopt) << bad;
    EXPECT_FALSE(tooLarge) << bad;
  }
}

TEST(Durations, UpToTheLargestTheFieldHoldsAndNoFurther) {
  // Either side of 2^64 - 1 ns, whole and decimal; above 2^63 a decimal once went negative.
  EXPECT_EQ(parseDuration("18446744073709551615ns"), std::optional<uint64_t>(UINT64_MAX));
  EXPECT_EQ(parseDuration("18446744073s"), std::optional<uint64_t>(18446744073 * kSecond));
  const auto large = parseDuration("9300000000.5s");
  ASSERT_TRUE(large);
  EXPECT_NEAR(static_cast<double>(*large), 9.3000000005e18, 4096);
  const auto nearTheTop = parseDuration("18446744073.7s");
  ASSERT_TRUE(nearTheTop);
  EXPECT_GT(*nearTheTop, UINT64_C(18446744073699990000));
  for (const char *over : {"18446744073709551616ns", "18446744074s", "18446744073.71s",
                           "5124095576030432h", "99999999999999h", "99999999999999999999999ns"}) {
    bool tooLarge = false;
    EXPECT_EQ(parseDuration(over, &tooLarge), std::nullopt) << over;
    EXPECT_TRUE(tooLarge) << over;
  }
  // Offsets may be negative.
  EXPECT_EQ(parseSignedDuration("-100ms"), std::optional<int64_t>(-100 * int64_t{kMs}));
  EXPECT_EQ(parseSignedDuration("+2s"), std::optional<int64_t>(2 * int64_t{kSecond}));
  EXPECT_EQ(parseSignedDuration("0"), std::optional<int64_t>(0));
  for (const char *bad : {"-", "--1s", "+-1s", "- 1s", "-5", "-9999999999s"}) {
    EXPECT_EQ(parseSignedDuration(bad), std::nullopt) << bad;
  }
}

// A bad line gets one error that names the line and says what was expected; the session
// goes on with the next line.
struct BadLine {
  const char *line;
  const char *error;
};

void PrintTo(const BadLine &b, std::ostream *os) { *os << '"' << b.line << '"'; }

class BadLines : public SessionTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLines, NameTheLineAndWhatWasExpected) {
  run(std::string("# first line\n") + GetParam().line + "\ninfo\n");
  EXPECT_EQ(err_.str().rfind("test:2: ", 0), 0u) << err_.str();
  EXPECT_NE(err_.str().find(GetParam().error), std::string::npos) << err_.str();
  EXPECT_EQ(count(err_.str(), "\n"), 1u) << err_.str();
  EXPECT_EQ(session_->failures(), 1);
  EXPECT_NE(out_.str().find("GET_TESTAPP_INFO rc 0"), std::string::npos);
  EXPECT_EQ(session_->finish(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Session, BadLines,
    ::testing::Values(
        BadLine{"fly", "unknown command 'fly'"}, BadLine{"info now", "info: takes no arguments"},
        BadLine{"find", "find: expected one sensor type"},
        BadLine{"find 0x100000000", "'0x100000000' is not a sensor type"},
        BadLine{"find thermometer", "'thermometer' is not a sensor type"},
        BadLine{"configure accel", "expected configure <sensor> <rate in Hz>"},
        BadLine{"configure accel -5", "expected a rate in Hz"},
        BadLine{"configure accel 5000000", "expected a rate in Hz"},
        BadLine{"configure accel 50 soon", "'soon' is neither a latency"},
        // A bare number is neither a latency nor a mode.
        BadLine{"configure accel 50 100", "a latency needs a unit: '100' could be 100ms"},
        BadLine{"configure accel 50 0 7", "'7' is neither a latency"},
        BadLine{"configure accel 50 0 mode=x", "'mode=x' is neither a latency"},
        // Rates that would silently ask for the default rate.
        BadLine{"configure accel 0.0004", "0.0004 Hz rounds to rate 0"},
        BadLine{"configure accel 1e-400", "1e-400 Hz rounds to rate 0"},
        BadLine{"configure accel -0", "expected a rate in Hz"},
        BadLine{"configure accel 50 0 continuous extra", "expected configure"},
        BadLine{"rate-change accel", "expected rate-change <sensor>"},
        BadLine{"status", "status: expected one sensor"},
        BadLine{"release handle:x", "'handle:x' is not a handle"},
        BadLine{"status 4", "no sensor of type 4 (sig-motion) was found"},
        BadLine{"run", "run: expected one duration"}, BadLine{"run 10", "'10' is not a duration"},
        // Durations past what the field holds are refused, never wrapped.
        BadLine{"run 18446744074s",
                "'18446744074s' is over the largest duration, "
                "18446744073709551615ns (about 584 years)"},
        BadLine{"configure accel 50 18446744073.71s",
                "latency '18446744073.71s' is over the largest, 18446744073709551615ns"},
        BadLine{"configure accel 50 99999999999999999999999ns", "is over the largest"},
        BadLine{"raw", "raw: expected raw <message type> <hex bytes>"},
        BadLine{"raw zz", "'zz' is not a message type"},
        BadLine{"raw 0x10001 123", "pairs of hex digits"},
        BadLine{"raw 0x10001 0g", "pairs of hex digits"},
        BadLine{"expect", "expected expect <field>"},
        BadLine{"expect colour 3", "'colour' is not a field"},
        BadLine{"expect rc maybe", "'maybe' is not a value"},
        BadLine{"expect samples accel lots", "expect samples <sensor> [op]"},
        BadLine{"expect none 1", "expect none takes nothing more"},
        BadLine{"expect \"unclosed", "a quoted text is not closed"},
        BadLine{"hub clock", "hub: expected hub clock offset D"},
        BadLine{"hub clock offset 100ms drift 50", "hub: expected hub clock offset D"},
        BadLine{"hub clock offset 100", "'100' is not an offset"},
        BadLine{"hub clock offset --1ms", "'--1ms' is not an offset"},
        BadLine{"hub clock offset 1ms drift fast ppm", "'fast' is not a drift in ppm"},
        BadLine{"hub clock offset 1ms drift -1000000 ppm", "above -1000000 ppm"}));

// An answer the runtime refused (it does not fit a max-message-size fault) is said for what it
// is, not taken for the sensor's absence.
TEST_F(SessionTest, AnAnswerThatDidNotFitIsNoMissingSensor) {
  run("fault max-message-size 128\nconfigure gyro 50\nfault clear\nconfigure gyro 50\n");
  EXPECT_NE(out_.str().find("note: SENS_FIND: the nanoapp's answer (256 bytes) was refused by "
                            "the runtime: it does not fit the maximum message size of 128 bytes"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(err_.str().find("test:2: no handle for gyro: SENS_FIND got no answer"),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(err_.str().find("no sensor of type"), std::string::npos) << err_.str();
  EXPECT_EQ(session_->failures(), 1);
  EXPECT_NE(out_.str().find("SENS_REQUEST rc 0"), std::string::npos);
}

TEST_F(SessionTest, CommentsAndBlankLinesAreSkipped) {
  run("\n   \n# a comment\ninfo   # and one after a command\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(count(out_.str(), "GET_TESTAPP_INFO rc 0, napp_version 1"), 1u);
  EXPECT_EQ(session_->finish(), 0);
}

// What the tool does on its own (the find) is a line of its own; the configure's line shows
// what was sent, its response line only what came back.
TEST_F(SessionTest, SensorIsFoundOnceAndItsHandleRemembered) {
  run("configure accel 50\nstatus 1\nrelease SENS_TYPE_ACCEL_V01\n");
  EXPECT_EQ(count(out_.str(), "SENS_FIND rc 0, handle 1001"), 1u) << out_.str();
  EXPECT_EQ(out_.str().rfind("t=0.000000  note: finding accel first: no handle is known for it\n"
                             "t=0.000000  SENS_FIND rc 0, handle 1001",
                             0),
            0u)
      << out_.str();
  EXPECT_NE(out_.str().find("t=0.000000  sent SENS_REQUEST: handle 1001, rate 51200 = 50 Hz, "
                            "latency 0, continuous\nt=0.000000  SENS_REQUEST rc 0\n"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(count(out_.str(), "note:"), 1u) << out_.str();
  EXPECT_NE(out_.str().find("SENS_GET_CUR_RATE rc 0, enabled, cur_rate 51200 (50 Hz), "
                            "interval 20 ms, latency 0"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("SENS_RELEASE rc 0"), std::string::npos);
  EXPECT_EQ(session_->finish(), 0) << err_.str();
}

// Each expectation, passing or failing, on the response to the command before it.
struct Expectation {
  const char *script;
  bool passes;
};

void PrintTo(const Expectation &e, std::ostream *os) { *os << '"' << e.script << '"'; }

class Expectations : public SessionTest, public ::testing::WithParamInterface<Expectation> {};

TEST_P(Expectations, HoldOrFail) {
  run(GetParam().script);
  EXPECT_EQ(session_->failures(), GetParam().passes ? 0 : 1) << out_.str() << err_.str();
  EXPECT_NE(out_.str().find(GetParam().passes ? "ok: expect" : "FAILED: expect"), std::string::npos)
      << out_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Session, Expectations,
    ::testing::Values(
        Expectation{"info\nexpect napp_version 1", true},
        Expectation{"info\nexpect napp_version 2", false},
        Expectation{"info\nexpect rc == VRX_RC_SUCCESS_V01", true},
        Expectation{"trigger\nexpect rc VRX_RC_FAILED_V01", true},
        Expectation{"trigger\nexpect rc 0", false}, Expectation{"info\nexpect type 0x10002", true},
        // A find for type 1, 40 bytes, under the alias type.
        Expectation{"raw 0x10405 01000000000000000000 00000000000000000000 00000000000000000000 "
                    "00000000000000000000\n"
                    "expect type 0x10005",
                    true},
        Expectation{"find accel\nexpect handle != 0", true},
        Expectation{"find accel\nexpect handle > 5000", false},
        Expectation{"find accel\nexpect sensorType accel", true},
        Expectation{"find 0x101\nexpect sensorType 1", true},  // the low byte counts
        Expectation{"find accel\nexpect si.sensorName_len 23", true},
        Expectation{"find accel\nexpect name \"Simulated Accelerometer\"", true},
        Expectation{"find accel\nexpect name != \"Simulated Accelerometer\"", false},
        Expectation{"find 4\nexpect sensorType 0", true},
        Expectation{"raw 0x20000\nexpect none", true}, Expectation{"info\nexpect none", false},
        Expectation{"raw 0x20000\nexpect rc 0", false}, Expectation{"expect rc 0", false},
        Expectation{"configure gyro 100 50ms\nstatus gyro\nexpect interval 10ms", true},
        Expectation{"configure gyro 100 50ms\nstatus gyro\nexpect latency <= 49ms", false},
        Expectation{"configure accel 50\nrun 1s\nexpect samples accel == 50", true},
        Expectation{"configure accel 50\nrun 1s\nexpect samples accel > 50", false},
        Expectation{"configure accel 50 200ms\nrun 1s\nexpect batches accel 5", true},
        Expectation{"configure accel 50\nrun 1s\nexpect rate accel 50", true},
        Expectation{"configure accel 50\nrun 1s\nexpect rate accel 52", false},
        Expectation{"configure accel 50\nrun 1s\nexpect gaps accel 0", true},
        Expectation{"disable\nconfigure accel 50\nrun 1s\nexpect generated accel 50", true},
        // Quality figures. 50 Hz with 200 ms latency: ten samples a batch, the first 180 ms
        // old when it arrives, the last 0; the simulated sensors keep their interval exactly.
        Expectation{"configure accel 50 200ms\nrun 1s\nexpect latency accel max == 180ms", true},
        Expectation{"configure accel 50 200ms\nrun 1s\nexpect latency accel p50 <= 100ms", true},
        Expectation{"configure accel 50 200ms\nrun 1s\nexpect latency accel max < 100ms", false},
        Expectation{"configure accel 50\nrun 1s\nexpect jitter accel p95 < 1%", true},
        Expectation{"configure accel 50\nrun 1s\nexpect jitter accel max == 0", true},
        Expectation{"configure accel 50\nexpect jitter accel p50 0", false},  // no steps yet
        Expectation{"configure accel 50\nrun 1s\nexpect mean accel.z 9.81 +- 0.2", true},
        Expectation{"configure accel 50\nrun 1s\nexpect mean accel.z 0 +- 0.2", false},
        Expectation{"configure accel 50\nrun 1s\nexpect sd accel.x < 0.1", true},
        // Lying still unless motion is asked for: the gyroscope reads no turn, then 0.1 rad/s.
        Expectation{"configure gyro 50\nrun 1s\nexpect mean gyro.z 0 +- 0.001", true},
        Expectation{"sensor gyro signal moving\nconfigure gyro 50\nrun 1s\n"
                    "expect mean gyro.z 0.1 +- 0.001",
                    true},
        Expectation{"sensor gyro signal moving\nsensor gyro signal still\nconfigure gyro 50\n"
                    "run 1s\nexpect mean gyro.z 0.1 +- 0.001",
                    false},
        Expectation{"configure baro 10\nrun 1s\nexpect range baro 1000 1030", true},
        Expectation{"configure prox 5\nrun 10s\nexpect range prox 0 1", true},
        Expectation{"configure prox 5\nrun 10s\nexpect changes prox >= 2", true},
        Expectation{"configure accel 50\nrun 1s\nexpect dropped accel 0", true},
        Expectation{"disable\nconfigure accel 50\nrun 1s\nexpect suppressed accel 50", true},
        Expectation{"configure accel 50\nrun 1s\nexpect suppressed accel 0", true}));

TEST_F(SessionTest, SummaryComparesWhatWasGeneratedWithWhatArrived) {
  run("configure accel 50\nrun 1s\ndisable\nrun 1s\nenable\nrun 1s\n"
      "configure baro 10 1s\nrun 2s\nconfigure temp 1\nrun 2s\n");
  const SensorReport *accel = reportFor(1);
  ASSERT_NE(accel, nullptr);
  EXPECT_EQ(accel->generated, 350u);  // 7 s at 50 Hz
  EXPECT_EQ(accel->whileForwarding, 300u);
  EXPECT_EQ(accel->stream.received, 300u);
  EXPECT_EQ(accel->stream.batches, 300u);
  EXPECT_EQ(accel->stream.gaps, 0u);  // the pause in forwarding is not a gap
  EXPECT_EQ(accel->suppressed, 50u);  // but suppressed readings, said as such
  EXPECT_EQ(accel->dropped, 0u);
  EXPECT_EQ(accel->stream.overlaps, 0u);
  EXPECT_DOUBLE_EQ(accel->stream.requestedHz, 50);
  EXPECT_NEAR(accel->stream.measuredHz, 50, 1e-9);
  EXPECT_TRUE(accel->problems.empty());
  const SensorReport *baro = reportFor(10);
  ASSERT_NE(baro, nullptr);
  EXPECT_EQ(baro->stream.received, 40u);
  EXPECT_EQ(baro->stream.batches, 4u);  // 10 samples an event
  const SensorReport *temp = reportFor(11);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->generated, 2u);
  EXPECT_EQ(temp->stream.received, 0u);  // not forwarded
  EXPECT_TRUE(temp->problems.empty());
  EXPECT_EQ(session_->finish(), 0) << out_.str();
  EXPECT_NE(out_.str().find("accel (1)"), std::string::npos);
}

TEST_F(SessionTest, ChecksFailWhenBatchesAreLost) {
  // The runtime refuses one message block: one batch never reaches the host.
  run("configure accel 50\nrun 1s\n");
  link_->runtime().refuseAllocation(1);
  run("run 2s\n");
  const SensorReport *accel = reportFor(1);
  ASSERT_NE(accel, nullptr);
  EXPECT_EQ(accel->whileForwarding, 150u);
  EXPECT_EQ(accel->stream.received, 149u);
  EXPECT_EQ(accel->stream.gaps, 1u);
  // The lost readings fail the accounting; one gap in 149 events is within what the event-gap
  // check tolerates (3), and 49.66 Hz within the frequency check's range.
  EXPECT_EQ(accel->problems,
            std::vector<std::string>{"samples: 150 samples expected, 149 received"});
  EXPECT_EQ(session_->finish(), 1);
  EXPECT_NE(out_.str().find("check FAILED accel samples: 150 samples expected, 149 received"),
            std::string::npos)
      << out_.str();
}

TEST_F(SessionTest, SummaryMidSessionCountsEachFailingCheckOnce) {
  // One lost batch: the count and the gap checks fail, whenever the summary is asked for.
  run("configure accel 50\nrun 1s\n");
  link_->runtime().refuseAllocation(1);
  run("run 2s\nexpect samples accel == 150\n");
  const SummaryEvent first = session_->summary();
  const SummaryEvent second = session_->summary();
  EXPECT_EQ(first.failures, 2);  // the expect, and accel's checks as one sensor
  EXPECT_EQ(second.failures, first.failures);
  EXPECT_EQ(first.expectsFailed, 1);
  EXPECT_EQ(first.timeNs, 3 * kSecond);
  EXPECT_EQ(out_.str().find("summary at"), std::string::npos);  // nothing was told yet
  EXPECT_EQ(session_->finish(), 1);
  EXPECT_EQ(session_->failures(), 2);
}

TEST_F(SessionTest, ARefusedSendNeverReachesTheHost) {
  // The runtime refuses the answer's send, then any message over 255 bytes.
  link_->runtime().failSend(1);
  run("info\nexpect none\ninfo\nexpect napp_version 1\n");
  link_->runtime().settings().maxMessageSize = 255;
  run("info\nexpect none\n");
  EXPECT_EQ(session_->failures(), 0) << out_.str() << err_.str();
}

// An imperfect sensor, seeded and deterministic: what each imperfection does to the figures.
TEST_F(SessionTest, ImperfectSensorsShowInTheFigures) {
  run("sensor gyro jitter 5% bias 0.25\nsensor accel drop 10%\nsensor mag late 30ms\n"
      "configure gyro 100\nconfigure accel 50\nconfigure mag 50 100ms\nrun 10s\n");
  const SensorReport gyro = *reportFor(6);
  // Each time is off its tick by up to 5% of 10 ms, so a step by up to twice that.
  EXPECT_GT(gyro.stream.jitterNs.p50, 0u);
  EXPECT_LE(gyro.stream.jitterNs.max, 1000000u);
  EXPECT_EQ(gyro.stream.gaps, 0u);
  EXPECT_NEAR(gyro.stream.values[2].mean, 0.25, 0.01);  // lying still, plus the bias
  EXPECT_EQ(gyro.stream.received, gyro.whileForwarding);
  const SensorReport accel = *reportFor(1);
  // About 50 of 500 readings left out: never generated, so never expected, but holes.
  EXPECT_NEAR(static_cast<double>(accel.droppedBySensor), 50, 25);
  EXPECT_EQ(accel.generated + accel.droppedBySensor, 500u);
  EXPECT_EQ(accel.stream.received, accel.generated);
  EXPECT_GT(accel.stream.gaps, 0u);
  const SensorReport mag = *reportFor(8);
  // Five samples a batch, delivered up to 30 ms after the last: up to 80 + 30 ms old.
  EXPECT_GT(mag.stream.latencyNs.max, 80 * kMs);
  EXPECT_LE(mag.stream.latencyNs.max, 110 * kMs);
  EXPECT_EQ(mag.stream.gaps, 0u);
  EXPECT_EQ(session_->finish(), 1);  // accel's holes fail its gap check

  // The same seed, the same world.
  const std::string first = out_.str();
  out_.str("");
  begin();
  run("sensor gyro jitter 5% bias 0.25\nsensor accel drop 10%\nsensor mag late 30ms\n"
      "configure gyro 100\nconfigure accel 50\nconfigure mag 50 100ms\nrun 10s\n");
  session_->finish();
  EXPECT_EQ(out_.str(), first);
}

// Motion is asked of a sensor that it changes; any other, or another word, is a failed line
// that says why.
TEST_F(SessionTest, MotionIsASignalOfTheSensorsItMoves) {
  struct Case {
    const char *line;
    const char *says;
  };
  for (const Case &c : {Case{"sensor accel signal moving", "only the gyroscopes"},
                        Case{"sensor prox signal moving", "only the gyroscopes"},
                        Case{"sensor gyro signal spinning", "signal still|moving"},
                        Case{"sensor gyro signal", "signal still|moving"}}) {
    begin();
    run(std::string(c.line) + "\n");
    EXPECT_EQ(session_->failures(), 1) << c.line;
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << c.line << ": " << err_.str();
  }
  begin();
  run("sensor mag-uncal signal moving\nsensor baro signal moving\n");
  EXPECT_EQ(session_->failures(), 0) << err_.str();
  EXPECT_NE(out_.str().find("baro from now on: the device moving"), std::string::npos);
}

// Runtime faults from the session: refused heap blocks and sends cost the batches they hit,
// a message size limit refuses every larger message, and clear ends them all.
TEST_F(SessionTest, RuntimeFaultsCostWhatTheyHit) {
  run("configure accel 50 200ms\nfault heap-refuse after 2 for 1\nrun 1s\n");
  const SensorReport heap = *reportFor(1);
  EXPECT_EQ(heap.whileForwarding, 50u);
  EXPECT_EQ(heap.stream.received, 40u);  // the third batch of ten had no block
  EXPECT_EQ(heap.dropped, 10u);
  run("fault clear\nfault send-fail every 2\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 40u + 30u);  // all of the next five but the 2nd and 4th
  run("fault clear\nfault max-message-size 128\nrun 1s\ninfo\nexpect none\n");
  EXPECT_EQ(reportFor(1)->stream.received, 70u);  // 1648-byte batches and 256-byte answers refused
  run("fault clear\ninfo\nexpect napp_version 1\nrun 1s\n");
  EXPECT_EQ(reportFor(1)->stream.received, 120u);
  EXPECT_EQ(reportFor(1)->dropped, 10u + 20u + 50u);
  EXPECT_NE(out_.str().find("note: fault: after 2 more heap blocks, the next 1 fails"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(session_->failures(), 0) << err_.str();
}

// A run of the simulator tells its progress slice by slice, ending at its end; the same run
// in slices delivers what it delivers in one piece.
TEST_F(SessionTest, RunsTellTheirProgress) {
  struct Recorder : SessionObserver {
    std::vector<ProgressEvent> events;
    void onProgress(const ProgressEvent &e) override { events.push_back(e); }
  } recorder;
  session_->addObserver(&recorder);
  run("configure accel 50\nrun 1s\n");
  ASSERT_EQ(recorder.events.size(), 1000u);
  for (size_t i = 0; i < recorder.events.size(); ++i) {
    EXPECT_EQ(recorder.events[i].startNs, 0u);
    EXPECT_EQ(recorder.events[i].endNs, kSecond);
    EXPECT_EQ(recorder.events[i].nowNs, (i + 1) * kMs);
  }
  EXPECT_EQ(reportFor(1)->stream.received, 50u);
  EXPECT_EQ(reportFor(1)->stream.gaps, 0u);
}

// The progress line: nothing for the first second of real time, then a line at most every
// 0.2 s, erased at the end.
TEST(ProgressLine, ShowsLongRunsOnly) {
  std::ostringstream terminal;
  ProgressLine line(terminal);
  const uint64_t end = 3600 * kSecond;
  line.onProgress({0, 10 * kSecond, end, 0.5});
  EXPECT_EQ(terminal.str(), "");
  line.onProgress({0, 900 * kSecond, end, 1.5});
  EXPECT_EQ(terminal.str(), "\r\x1b[Krun: t=900.000 s of 3600.000 s, 25%, 600 x real time");
  line.onProgress({0, 910 * kSecond, end, 1.6});  // too soon for another
  line.onProgress({0, end, end, 6.0});
  EXPECT_EQ(terminal.str(), "\r\x1b[Krun: t=900.000 s of 3600.000 s, 25%, 600 x real time\r\x1b[K");
  std::ostringstream quick;
  ProgressLine none(quick);
  none.onProgress({0, end, end, 0.1});
  EXPECT_EQ(quick.str(), "");  // a short run leaves no trace
}

TEST_F(SessionTest, RateChangeStartsANewSegmentOfTheTimeline) {
  run("configure accel 10 1s\nrun 1500ms\nrate-change accel 100\nrun 1s\n");
  const SensorReport *accel = reportFor(1);
  ASSERT_NE(accel, nullptr);
  // 10 in the first event, 5 cut short by the change, then 100 at 100 Hz.
  EXPECT_EQ(accel->stream.received, 115u);
  EXPECT_EQ(accel->stream.gaps, 0u);
  EXPECT_EQ(accel->stream.overlaps, 0u);
  EXPECT_NEAR(accel->stream.measuredHz, 100, 1e-9);
  EXPECT_EQ(session_->finish(), 0) << out_.str();
}

// 0 and default ask for the default rate (50 Hz for the accelerometer); the slowest rate
// that is not 0 is 1/1024 Hz; a mode is a name or mode=N.
TEST_F(SessionTest, RatesAndModesAsWritten) {
  run("configure accel default\nstatus accel\nexpect cur_rate 51200\n"
      "configure accel 0.0\nstatus accel\nexpect cur_rate 51200\n"
      "configure accel 10 0 mode=3\nexpect rc 0\nstatus accel\nexpect cur_rate 10240\n"
      "configure accel 0.0009765625 default passive-continuous\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_NE(out_.str().find("sent SENS_REQUEST: handle 1001, rate 1 = 0.000976562 Hz, latency "
                            "all ones, passive-continuous"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(session_->failures(), 0) << out_.str();
}

TEST_F(SessionTest, RefusedConfigurationKeepsTheOldRequest) {
  run("configure accel 50\nconfigure accel 1000\nexpect rc 1\nrun 1s\n");
  const SensorReport *accel = reportFor(1);
  ASSERT_NE(accel, nullptr);
  EXPECT_DOUBLE_EQ(accel->stream.requestedHz, 50);
  EXPECT_EQ(accel->stream.received, 50u);
  EXPECT_EQ(session_->finish(), 0) << out_.str() << err_.str();
}

// The values shown are the first sample's, in the sensor's unit.
TEST_F(SessionTest, BatchLinesShowCountFirstTimeValuesAndSpacing) {
  run("configure mag 50 100ms\nrun 100ms\nconfigure no-motion 50 0 one-shot\nrun 20ms\n"
      "configure baro 10 100ms\nconfigure prox 5\nrun 100ms\nrelease mag\nrun 5s\n");
  const std::regex mag(
      "t=0.100000  batch 0x0108 mag: 5 samples, first 0.020000000 s \\(-?[0-9.e-]+, -?[0-9.e-]+, "
      "-?[0-9.e-]+ uT\\), spacing 20.000 ms\n");
  EXPECT_TRUE(std::regex_search(out_.str(), mag)) << out_.str();
  EXPECT_NE(out_.str().find("batch 0x0103 no-motion: occurrence at 0.120000000 s\n"),
            std::string::npos)
      << out_.str();
  EXPECT_TRUE(std::regex_search(out_.str(), std::regex("baro: 1 sample, first 0.220000000 s "
                                                       "\\(101[0-9]\\.[0-9]+ hPa\\)\n")))
      << out_.str();
  EXPECT_TRUE(std::regex_search(out_.str(),
                                std::regex("prox: 1 sample, first [0-9.]+ s \\((near|far)\\)\n")))
      << out_.str();
}

class JsonSession : public SessionTest {
 protected:
  void SetUp() override {
    Outputs outputs;
    outputs.json = true;
    begin(outputs);
  }
  std::vector<nlohmann::json> lines() {
    std::vector<nlohmann::json> all;
    std::istringstream in(out_.str());
    std::string line;
    while (std::getline(in, line)) {
      all.push_back(nlohmann::json::parse(line));  // throws, failing the test, when not JSON
    }
    return all;
  }
};

TEST_F(JsonSession, EveryLineIsJsonUnderTheProtocolsFieldNames) {
  run("find accel\nconfigure accel 50 40ms\nrun 40ms\nexpect samples accel 2\nfly\n");
  EXPECT_EQ(session_->finish(), 1);
  std::vector<nlohmann::json> all = lines();
  // start, find, configure, one batch of two samples, expect, error, summary.
  ASSERT_EQ(all.size(), 7u) << out_.str();
  EXPECT_EQ(all[0]["kind"], "start");
  EXPECT_EQ(all[0]["schema"], kJsonSchemaVersion);
  EXPECT_EQ(all[0]["version"], toolVersion());
  all.erase(all.begin());
  const auto &find = all[0];
  EXPECT_EQ(find["kind"], "response");
  EXPECT_EQ(find["type"], 0x10005);
  EXPECT_EQ(find["typeName"], "NAPP_CMD_SENS_FIND_V01");
  EXPECT_EQ(find["rc"], 0);
  EXPECT_EQ(find["sensorHandle"], 1001);
  EXPECT_EQ(find["si"]["sensorName"], "Simulated Accelerometer");
  EXPECT_EQ(find["si"]["sensorName_len"], 23);
  EXPECT_EQ(find["si"]["sensorType"], 1);
  EXPECT_EQ(find["command"]["sensorType"], 1);
  const auto &configure = all[1];
  EXPECT_EQ(configure["command"]["rate"], 51200);
  EXPECT_EQ(configure["command"]["latency"], 40 * kMs);
  EXPECT_EQ(configure["command"]["mode"], 3);
  const auto &batch = all[2];
  EXPECT_EQ(batch["kind"], "batch");
  EXPECT_EQ(batch["type"], 0x0101);
  EXPECT_EQ(batch["app_id"], 0x2054415256000040u);
  EXPECT_EQ(batch["numAxis"], 3);
  EXPECT_EQ(batch["samples_len"], 2);
  EXPECT_EQ(batch["samplesInfo"]["numSamples"], 2);
  EXPECT_EQ(batch["firstSampleTs"], 20 * kMs);
  ASSERT_EQ(batch["samples"].size(), 2u);
  EXPECT_EQ(batch["samples"][0]["deltaTime"], 0);
  EXPECT_EQ(batch["samples"][1]["deltaTime"], 20 * kMs);
  EXPECT_EQ(batch["samples"][1]["t_ns"], 40 * kMs);  // a sample's time
  EXPECT_EQ(batch["recv_ns"], 40 * kMs);             // the batch's receive time
  EXPECT_EQ(find["recv_ns"], 0);
  EXPECT_NEAR(batch["samples"][0]["z"].get<double>(), 9.8, 0.2);
  EXPECT_EQ(all[3]["kind"], "expect");
  EXPECT_EQ(all[3]["ok"], true);
  EXPECT_EQ(all[4]["kind"], "error");
  EXPECT_EQ(all[4]["where"], "test:5");
  EXPECT_EQ(all[5]["kind"], "summary");  // from finish()
  EXPECT_EQ(all[5]["failures"], 1);
  bool sawAccel = false;
  for (const auto &s : all[5]["sensors"]) {
    if (s["sensorType"] == 1) {
      sawAccel = true;
      EXPECT_EQ(s["received"], 2);
    }
  }
  EXPECT_TRUE(sawAccel);
}

std::vector<std::string> csvLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// One file per sensor that delivered, its columns by payload kind: the sample's time, the
// time the host received it, then the values.
TEST_F(SessionTest, CsvHasEverySampleWithItsReceiveTime) {
  const test::TempDir folder("csv");
  const std::string dir = folder.path().string();
  Outputs outputs;
  outputs.csvDir = dir;
  outputs.quiet = true;
  begin(outputs);
  run("configure gyro 100 50ms\nconfigure any-motion 50 0 one-shot\nconfigure baro 10 1s\n"
      "configure prox 5\nrun 10s\n");
  EXPECT_EQ(session_->finish(), 0);
  csv_.reset();  // closes the files

  // 100 Hz, five samples a batch: the batch of samples 10 to 50 ms arrives at 50 ms.
  const std::vector<std::string> gyro = csvLines(dir + "/gyro.csv");
  ASSERT_EQ(gyro.size(), 1001u);
  EXPECT_EQ(gyro[0], "time_ns,recv_ns,batch,x,y,z");
  for (size_t i = 1; i < gyro.size(); ++i) {
    const uint64_t t = i * 10 * kMs;
    const uint64_t received = (t + 49 * kMs) / (50 * kMs) * (50 * kMs);
    const uint64_t batch = received / (50 * kMs) - 1;  // the first batch, at 50 ms, is 0
    EXPECT_EQ(gyro[i].rfind(std::to_string(t) + "," + std::to_string(received) + "," +
                                std::to_string(batch) + ",",
                            0),
              0u)
        << gyro[i];
    EXPECT_EQ(count(gyro[i], ","), 5u);
  }
  const std::vector<std::string> baro = csvLines(dir + "/baro.csv");
  ASSERT_EQ(baro.size(), 101u);
  EXPECT_EQ(baro[0], "time_ns,recv_ns,batch,hpa");
  EXPECT_EQ(baro[1].rfind("100000000,1000000000,0,101", 0), 0u) << baro[1];
  const std::vector<std::string> prox = csvLines(dir + "/prox.csv");
  ASSERT_GE(prox.size(), 2u);
  EXPECT_EQ(prox[0], "time_ns,recv_ns,batch,near");
  for (size_t i = 1; i < prox.size(); ++i) {
    const std::string near = prox[i].substr(prox[i].rfind(',') + 1);
    EXPECT_TRUE(near == "0" || near == "1") << prox[i];
  }
  const std::vector<std::string> motion = csvLines(dir + "/any-motion.csv");
  ASSERT_EQ(motion.size(), 2u);
  EXPECT_EQ(motion[0], "time_ns,recv_ns,batch");
  EXPECT_EQ(count(motion[1], ","), 2u);
  // Sensors that delivered nothing have no file.
  EXPECT_FALSE(std::filesystem::exists(dir + "/accel.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/accel-uncal.csv"));
}

// The manual's table of session verbs is the verb table's own: when a verb changes, put
// what `orvelt-sim --markdown-verbs` prints into docs/sessions.md between the markers.
TEST(VerbTable, IsTheManualsTable) {
  std::ifstream readme(SESSIONS_DOC_PATH);
  ASSERT_TRUE(readme) << SESSIONS_DOC_PATH;
  const std::string text((std::istreambuf_iterator<char>(readme)),
                         std::istreambuf_iterator<char>());
  const std::string begin = "<!-- session verbs: the verb table's own -->\n";
  const std::string end = "<!-- end of session verbs -->";
  const size_t from = text.find(begin);
  const size_t to = text.find(end);
  ASSERT_NE(from, std::string::npos) << "no marker " << begin;
  ASSERT_NE(to, std::string::npos) << "no marker " << end;
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), verbTableMarkdown());
}

TEST(SessionStart, SaysWhyANanoappCannotBeLoaded) {
  SimLinkOptions options;
  options.nanoapp = "/nonexistent/orvelt.so";
  std::string error;
  EXPECT_EQ(SimLink::open(options, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/orvelt.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvelt::session

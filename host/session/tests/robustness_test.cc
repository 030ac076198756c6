// Copyright 2026 The ORVELT Authors.
//
// Bad input and broken outputs meet a clear error and a failed session, never a hang, a crash
// or a silent loss: the clock's end, text that is not UTF-8, CSV files that cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_host/protocol.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_session/session.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_test/temp_dir.h"
#include "sim_session_test.h"

namespace orvelt::session {
namespace {

constexpr uint64_t kHour = UINT64_C(3600000000000);

//! Keeps every error the session reports.
struct ErrorRecorder : SessionObserver {
  void onError(const ErrorEvent &e) override { errors.push_back(e.where + ": " + e.message); }
  std::vector<std::string> errors;
};

class Robustness : public SimSessionTest {
 protected:
  void SetUp() override { begin(ORVELT_NANOAPP_PATH); }
  void begin(const std::string &nanoapp) {
    openSession(nanoapp);
    if (!HasFatalFailure()) {
      session_->addObserver(&errors_);
    }
  }

  ErrorRecorder errors_;
};

// The virtual clock is 64 bits of nanoseconds: a run that would carry it past 2^64-1 ns is
// refused with the time that is left, and one that ends on its last nanosecond returns.
TEST_F(Robustness, TheClockCannotRunPastItsEnd) {
  run("run 1h\nrun 5124095h\nrun 18446744073709551615ns\n");
  EXPECT_EQ(session_->now(), kHour);
  ASSERT_EQ(errors_.errors.size(), 2u);
  EXPECT_EQ(errors_.errors[0],
            "test:2: run: 18446742000000000000 ns would take the virtual clock past its end at "
            "2^64-1 ns; 18446740473709551615 ns are left");
  EXPECT_EQ(session_->failures(), 2);

  run("run 18446740473709551615ns\nrun 1ns\n");
  EXPECT_EQ(session_->now(), UINT64_MAX);
  ASSERT_EQ(errors_.errors.size(), 3u);
  EXPECT_EQ(errors_.errors[2],
            "test:2: run: 1 ns would take the virtual clock past its end at 2^64-1 ns; 0 ns are "
            "left");
  EXPECT_EQ(session_->finish(), 1);
}

// Lines are bytes from outside: in JSON output whatever is not UTF-8 is replaced, every line
// stays JSON, and the bad line fails the session.
TEST_F(Robustness, JsonLinesStayJsonWhateverTheBytesOfALine) {
  std::ostringstream out;
  JsonRenderer json(out, false);
  session_->addObserver(&json);
  run("find \xff\nexpect \xc3( 1\ninfo\n");
  EXPECT_EQ(session_->finish(), 1);
  std::istringstream lines(out.str());
  std::string line;
  std::vector<nlohmann::json> records;
  while (std::getline(lines, line)) {
    records.push_back(nlohmann::json::parse(line));  // throws for a line that is not JSON
  }
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(records[0]["kind"], "start");
  EXPECT_EQ(records[1]["kind"], "error");
  EXPECT_EQ(records[1]["where"], "test:1");
  EXPECT_NE(records[1]["message"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos)
      << "U+FFFD in place of the byte 0xFF";
  EXPECT_EQ(records.back()["kind"], "summary");
  EXPECT_EQ(records.back()["failures"], 2);
}

// A CSV file that cannot be written is an error the moment it shows, and again at the end
// with the rows it lost; the session fails. One file is a link (to /dev/full: not followed,
// whatever it leads to), one a folder where the file should be.
TEST_F(Robustness, CsvRowsThatCannotBeWrittenAreReportedAndCounted) {
  namespace fs = std::filesystem;
  const test::TempDir folder("csv-unwritable");
  const fs::path &dir = folder.path();
  fs::create_directories(dir / "gyro.csv");
  fs::create_symlink("/dev/full", dir / "accel.csv");
  CsvWriter csv(dir.string(), [this](const std::string &where, const std::string &what) {
    session_->reportError(where, what);
  });
  std::string error;
  ASSERT_TRUE(csv.open(&error)) << error;
  session_->addObserver(&csv);
  run("configure accel 50\nconfigure gyro 100\nconfigure mag 50\nrun 1s\n");
  EXPECT_EQ(session_->finish(), 1);
  const std::string accel = (dir / "accel.csv").string();
  const std::string gyro = (dir / "gyro.csv").string();
  const std::vector<std::string> expected = {
      gyro + ": cannot open the CSV file: Is a directory",  // gyro's first batch comes first
      accel + ": cannot open the CSV file: a symbolic link, not followed",
      accel + ": 50 of 50 rows not written",
      gyro + ": 100 of 100 rows not written",
  };
  EXPECT_EQ(errors_.errors, expected);
  EXPECT_EQ(session_->failures(), 4);
  // The other files are whole.
  std::ifstream mag(dir / "mag.csv");
  std::string header;
  EXPECT_TRUE(std::getline(mag, header));
  EXPECT_EQ(header, "time_ns,recv_ns,batch,x,y,z");
}

// A disk that fills mid-write (here a file size limit, which cuts a write short exactly as a
// full disk does): the file keeps whole rows only, and the count is of the rows it lacks.
TEST_F(Robustness, AFileThatFillsHoldsWholeRowsAndTheCountIsOfTheMissingOnes) {
  const test::TempDir folder("csv-full");
  CsvWriter csv(folder.path().string(), [this](const std::string &where, const std::string &what) {
    session_->reportError(where, what);
  });
  std::string error;
  ASSERT_TRUE(csv.open(&error)) << error;
  session_->addObserver(&csv);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limit = previous;
  limit.rlim_cur = 100000;  // not a multiple of the rows' lengths
  void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  run("configure accel 400\nrun 30s\n");
  session_->finish();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  std::ifstream in(folder.path() / "accel.csv", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 100000u);
  EXPECT_GT(text.size(), 90000u);
  EXPECT_EQ(text.back(), '\n') << "a torn row at the end";
  const auto rowsInFile = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  const std::string path = (folder.path() / "accel.csv").string();
  const std::vector<std::string> expected = {
      path + ": cannot write: File too large; later rows are not written",
      path + ": " + std::to_string(12000 - rowsInFile) + " of 12000 rows not written",
  };
  EXPECT_EQ(errors_.errors, expected);
}

// Every reading the simulated sensors generated is accounted for: received, dropped by the
// heap, dropped by a send the runtime refused, or suppressed while forwarding was off. The
// accelerometer at 50 Hz with 200 ms latency: batches of ten, five a second.
struct Accounting {
  const char *label;
  std::function<void(sim::Runtime &)> fault;  // before the second second
  std::string script;                         // after the fault
  uint64_t received, droppedByHeap, droppedBySend, suppressed;
};

class ReadingAccounting : public Robustness, public ::testing::WithParamInterface<Accounting> {};

TEST_P(ReadingAccounting, EveryReadingGoesSomewhere) {
  const Accounting &c = GetParam();
  run("configure accel 50 200ms\nrun 1s\n");
  c.fault(link_->runtime());
  run(c.script);
  const SensorReport *accel = reportFor(SENS_TYPE_ACCEL_V01);
  ASSERT_NE(accel, nullptr);
  const SensorReport &r = *accel;
  EXPECT_TRUE(r.accounted);
  EXPECT_EQ(r.generated, 100u);
  EXPECT_EQ(r.stream.received, c.received);
  EXPECT_EQ(r.droppedByHeap, c.droppedByHeap);
  EXPECT_EQ(r.droppedBySend, c.droppedBySend);
  EXPECT_EQ(r.suppressed, c.suppressed);
  for (const std::string &p : r.problems) {
    EXPECT_EQ(p.find("unaccounted"), std::string::npos) << p;
  }
  // A reading lost while forwarding was on fails the stream checks; one suppressed does not.
  const bool lost = c.droppedByHeap + c.droppedBySend != 0;
  EXPECT_EQ(session_->finish(), lost ? 1 : 0) << ::testing::PrintToString(errors_.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadingAccounting,
    ::testing::Values(
        Accounting{"none", [](sim::Runtime &) {}, "run 1s\n", 100, 0, 0, 0},
        Accounting{"one send refused", [](sim::Runtime &rt) { rt.failSend(1); }, "run 1s\n", 90, 0,
                   10, 0},
        // Every batch is over the limit: the runtime refuses them all, none reaches the host.
        Accounting{"a message size limit of 1000",
                   [](sim::Runtime &rt) { rt.settings().maxMessageSize = 1000; }, "run 1s\n", 50, 0,
                   50, 0},
        Accounting{"one block refused", [](sim::Runtime &rt) { rt.refuseAllocation(1); },
                   "run 1s\n", 90, 10, 0, 0},
        Accounting{"forwarding off", [](sim::Runtime &) {}, "disable\nrun 1s\n", 50, 0, 0, 50},
        // The answer to disable is lost: the host cannot tell that forwarding went off, the
        // simulator can, and the readings count as suppressed all the same.
        Accounting{"forwarding off, its answer lost",
                   [](sim::Runtime &rt) { rt.refuseAllocation(1); }, "disable\nrun 1s\n", 50, 0, 0,
                   50}),
    [](const auto &info) {
      std::string name = info.param.label;
      for (char &ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

// A nanoapp that loses readings for no reason the simulator saw fails the accounting check.
TEST_F(Robustness, ReadingsLostWithoutAReasonAreAFailedCheck) {
  begin(LOSSY_NANOAPP_PATH);
  sim::Runtime &runtime = link_->runtime();
  uint32_t handle = 0;
  for (const SimulatedSensor &s : link_->sensors()) {
    handle = s.type == SENS_TYPE_ACCEL_V01 ? s.handle : handle;
  }
  ASSERT_TRUE(runtime.configure(handle, CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS, 20000000, 0));
  run("run 1s\n");
  const SensorReport *accel = reportFor(SENS_TYPE_ACCEL_V01);
  ASSERT_NE(accel, nullptr);
  const SensorReport &r = *accel;
  EXPECT_EQ(r.generated, 50u);
  EXPECT_EQ(r.stream.received, 0u);
  EXPECT_NE(
      std::find(
          r.problems.begin(), r.problems.end(),
          "accounted: readings unaccounted for: 50 generated, 0 received, 0 dropped by the heap, "
          "0 dropped by a refused send, 0 suppressed"),
      r.problems.end())
      << ::testing::PrintToString(r.problems);
  EXPECT_EQ(session_->finish(), 1);
}

// A link without a nanoapp: sends go nowhere, and a run delivers the messages it was given.
class ScriptedLink : public HostLink {
 public:
  struct Scripted {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  explicit ScriptedLink(std::vector<Scripted> messages) : messages_(std::move(messages)) {}
  void setReceiver(LinkReceiver *receiver) override { receiver_ = receiver; }
  SendResult send(uint32_t, const std::vector<uint8_t> &) override {
    SendResult result;
    result.sent = true;
    return result;
  }
  bool run(uint64_t durationNs, std::string *) override {
    now_ += durationNs;
    for (const Scripted &m : messages_) {
      if (receiver_ != nullptr) {
        receiver_->onMessage({m.type, m.bytes.data(), m.bytes.size(), now_});
      }
    }
    messages_.clear();
    return true;
  }
  uint64_t now() const override { return now_; }

 private:
  std::vector<Scripted> messages_;
  LinkReceiver *receiver_ = nullptr;
  uint64_t now_ = 0;
};

vrx_sensor_event_msg_v01 accelBatch(uint32_t n) {
  vrx_sensor_event_msg_v01 b{};
  b.app_id = host::kOrveltAppId;
  b.sensorType = SENS_TYPE_ACCEL_V01;
  b.numAxis = NUM_AXIS_THREE_V01;
  b.samplesInfo.numSamples = static_cast<uint8_t>(n);
  b.samples_len = n;
  b.firstSampleTs = 1000;
  for (uint32_t k = 1; k < n; ++k) {
    b.samples[k].deltaTime = 20000000;
  }
  return b;
}

// A message the nanoapp cannot have sent is reported as malformed and counted, and nothing is
// read from it: an occurrence batch that claims 100 samples shows no samples anywhere (it used
// to be read past its one sample time in JSON output).
TEST(MalformedMessages, AreReportedCountedAndNotRead) {
  vrx_sensor_event_msg_v01 motion = accelBatch(100);
  motion.sensorType = SENS_TYPE_ANY_MOTION_V01;
  motion.numAxis = NUM_AXIS_EMBEDDED_V01;
  vrx_napp_evt_msg_s_v01 response{};
  response.rc = VRX_RC_TIMEOUT_V01;
  std::vector<ScriptedLink::Scripted> messages = {
      {0x0101, host::encodeBatch(accelBatch(3))}, {0x0102, host::encodeBatch(motion)},
      {0x0101, std::vector<uint8_t>(1647)},       {0x20000, std::vector<uint8_t>(8)},
      {0x10002, host::encodeResponse(response)},
  };
  Session session(std::make_unique<ScriptedLink>(std::move(messages)));
  ErrorRecorder errors;
  std::ostringstream out;
  JsonRenderer json(out, false);
  session.addObserver(&errors);
  session.addObserver(&json);
  std::istringstream script("run 1s\n");
  session.runScript(script, "test");
  EXPECT_EQ(session.finish(), 1);

  const std::vector<std::string> expected = {
      "t=1.000000: malformed batch 0x0102: samples_len 100 in an occurrence batch (sensor type "
      "2), which carries no samples",
      "t=1.000000: malformed batch 0x0101: batch of 1647 bytes, expected 1648",
      "t=1.000000: a message of unknown type 0x20000, 8 bytes",
      "t=1.000000: a response (0x10002) came without a command",
      "t=1.000000: malformed response 0x10002: rc 5 (VRX_RC_TIMEOUT_V01) is neither 0 nor 1",
  };
  EXPECT_EQ(errors.errors, expected);
  std::istringstream lines(out.str());
  std::string line;
  int batches = 0;
  nlohmann::json summary;
  while (std::getline(lines, line)) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["kind"] == "batch") {
      ++batches;
      EXPECT_EQ(record["type"], 0x0101);
      EXPECT_EQ(record["samples"].size(), 3u);
    } else if (record["kind"] == "summary") {
      summary = record;
    }
  }
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(summary["malformed"], 4);
  for (const auto &sensor : summary["sensors"]) {
    const int type = sensor["sensorType"];
    EXPECT_EQ(sensor["malformed"], type == 1 || type == 2 ? 1 : 0) << type;
    EXPECT_EQ(sensor["received"], type == 1 ? 3 : 0) << type;
  }
}

// A sample stamped after the host received it has a negative latency: counted as in the
// future, and no latency bound holds for it (a latency clamped at 0 once passed any bound).
TEST(FutureTimestamps, AreCountedAndPassNoLatencyBound) {
  vrx_sensor_event_msg_v01 ahead = accelBatch(3);
  ahead.firstSampleTs = 1000000000 + 36000;  // received at 1 s; the last sample 40 ms + 36 us on
  Session session(std::make_unique<ScriptedLink>(
      std::vector<ScriptedLink::Scripted>{{0x0101, host::encodeBatch(ahead)}}));
  struct : SessionObserver {
    void onExpect(const ExpectEvent &e) override { expects.push_back(e); }
    std::vector<ExpectEvent> expects;
  } verdicts;
  session.addObserver(&verdicts);
  std::istringstream script("run 1s\nexpect latency accel max <= 100ms\n");
  session.runScript(script, "test");
  const std::vector<SensorReport> reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].stream.future, 3u);
  EXPECT_EQ(reports[0].stream.futureMaxNs, 40036000u);
  EXPECT_EQ(reports[0].stream.latencyNs.count, 0u);
  EXPECT_EQ(session.finish(), 1);
  ASSERT_EQ(verdicts.expects.size(), 1u);
  EXPECT_FALSE(verdicts.expects[0].ok);
  EXPECT_EQ(verdicts.expects[0].actual, "3 samples stamped after their receipt, by up to 40.04 ms");
}

// An expect's finding is in the summary's units, exact only where rounding would hide which
// side of its bound it lies.
TEST(ExpectFindings, AreInTheSummarysUnits) {
  vrx_sensor_event_msg_v01 late = accelBatch(1);
  late.firstSampleTs = 1000000000 - 109732642;  // received at 1 s: 109.732642 ms late
  for (const auto &[bound, actual] : std::vector<std::pair<std::string, std::string>>{
           {"<= 100ms", "latency max is 109.7 ms"},
           {"<= 109.7ms", "latency max is 109.7 ms (109732642 ns)"},
           {">= 200ms", "latency max is 109.7 ms"}}) {
    Session session(std::make_unique<ScriptedLink>(
        std::vector<ScriptedLink::Scripted>{{0x0101, host::encodeBatch(late)}}));
    struct : SessionObserver {
      void onExpect(const ExpectEvent &e) override { expects.push_back(e); }
      std::vector<ExpectEvent> expects;
    } verdicts;
    session.addObserver(&verdicts);
    std::istringstream script("run 1s\nexpect latency accel max " + bound + "\n");
    session.runScript(script, "test");
    ASSERT_EQ(verdicts.expects.size(), 1u) << bound;
    EXPECT_FALSE(verdicts.expects[0].ok) << bound;
    EXPECT_EQ(verdicts.expects[0].actual, actual) << bound;
  }
}

}  // namespace
}  // namespace orvelt::session

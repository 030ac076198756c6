// Copyright 2026 The ORVELT Authors.
//
// Sensors fed from data: the file read (a CSV file of the tool's, its bad rows named), and
// the readings the real nanoapp forwards from a fed sensor, at the data's own interval (its
// samples in order) and at others (interpolated), looping or stopping at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_checks/checks.h"
#include "orvelt_links/sim_link.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/session.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::recording {
namespace {

constexpr uint8_t kGyro = 6;

// A ramp: x is the sample's time in seconds, y its number, z constant; n samples 10 ms apart.
std::string rampCsv(int n) {
  std::ostringstream csv;
  csv << "time_ns,recv_ns,batch,x,y,z\n";
  for (int i = 0; i < n; ++i) {
    csv << 5000000000ll + i * 10000000ll << ",0," << i / 10 << "," << i * 0.01 << "," << i
        << ",7\n";
  }
  return csv.str();
}

TEST(FeedFile, ReadsTheToolsCsvWithTimesFromTheFirst) {
  test::TempDir dir("feed");
  std::ofstream(dir.file("ramp.csv")) << rampCsv(3);
  std::vector<FeedSample> samples;
  std::string error;
  ASSERT_TRUE(readFeed(dir.file("ramp.csv"), kGyro, &samples, &error)) << error;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].timeNs, 0u);
  EXPECT_EQ(samples[2].timeNs, 20000000u);
  EXPECT_FLOAT_EQ(samples[2].values[0], 0.02f);
  EXPECT_FLOAT_EQ(samples[2].values[1], 2.0f);
  // A file written before the batch column: recv_ns, then the values.
  std::ofstream(dir.file("old.csv")) << "time_ns,recv_ns,x,y,z\n0,900,1,2,3\n";
  ASSERT_TRUE(readFeed(dir.file("old.csv"), kGyro, &samples, &error)) << error;
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_FLOAT_EQ(samples[0].values[0], 1.0f);
  EXPECT_FLOAT_EQ(samples[0].values[2], 3.0f);
  // A pressure file: one value column, no recv_ns.
  std::ofstream(dir.file("baro.csv")) << "time_ns,hpa\n0,1013.5\n100,1013.25\n";
  ASSERT_TRUE(readFeed(dir.file("baro.csv"), 3, &samples, &error)) << error;
  EXPECT_FLOAT_EQ(samples[1].values[0], 1013.25f);
}

TEST(FeedFile, ABadFileNamesTheRowAndColumn) {
  const struct {
    const char *name;
    std::string content;
    std::string error;  // after the path
  } cases[] = {
      {"no header", "1,2,3\n",
       ":1: not a recording, nor a CSV file of orvelt-sim's (its first "
       "column is time_ns)"},
      {"a value that is no number", "time_ns,recv_ns,x,y,z\n0,0,1,2,3\n10,0,1,fast,3\n",
       ":3: column y: 'fast' is not a number"},
      {"a negative time", "time_ns,recv_ns,x\n-5,0,1\n",
       ":2: column time_ns: '-5' is not a time in ns"},
      {"an empty cell", "time_ns,recv_ns,x\n0,0,\n", ":2: column x: '' is not a number"},
      {"a short row", "time_ns,recv_ns,x,y,z\n0,0,1,2\n", ":2: 4 columns, the header has 5"},
      {"four values", "time_ns,a,b,c,d\n", ":1: 4 value columns; a reading has at most 3"},
      {"back in time", "time_ns,x\n10,1\n5,2\n", ": reading 2 is not after the one before it"},
      {"the same time twice", "time_ns,x\n10,1\n10,2\n",
       ": reading 2 is not after the one before it"},
      {"no rows", "time_ns,x\n", " holds no readings of sensor type 6"},
      // A time is digits alone: " -5" once read as 2^64 - 5.
      {"a time with a space and a sign", "time_ns,x\n -5,1\n",
       ":2: column time_ns: ' -5' is not a time in ns"},
      {"a NUL in a cell", std::string("time_ns,x\n0,1\0junk\n", 18),
       ":2: column x: '1\\x00junk' is not a number"},
      {"a time column alone", "time_ns\n0\n", ":1: no value columns after time_ns"},
      {"a value beyond a float", "time_ns,x\n0,1e39\n", ":2: column x: '1e39' is not a number"},
      {"a row without end", "time_ns,x\n" + std::string(5000, '7'), ":2: longer than 4096 bytes"},
  };
  test::TempDir dir("feed");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("bad.csv")) << c.content;
    std::vector<FeedSample> samples;
    std::string error;
    EXPECT_FALSE(readFeed(dir.file("bad.csv"), kGyro, &samples, &error));
    EXPECT_EQ(error, dir.file("bad.csv") + c.error);
  }
}

// What --csv writes reads back: a float's smallest values (9.9999461e-41 was "not a number"),
// and a header after a byte-order mark, as a spreadsheet saves one.
TEST(FeedFile, TakesWhatTheCsvWriterWrites) {
  test::TempDir dir("feed");
  std::ofstream(dir.file("tiny.csv")) << "\xEF\xBB\xBFtime_ns,x\n0,9.9999461e-41\n5,-0\n";
  std::vector<FeedSample> samples;
  std::string error;
  ASSERT_TRUE(readFeed(dir.file("tiny.csv"), kGyro, &samples, &error)) << error;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].values[0], 9.9999461e-41f);
}

// Only a regular file is read, opened once and without blocking: a FIFO without a writer waited
// forever, /dev/zero was read as one endless line.
TEST(FeedFile, OnlyARegularFileIsRead) {
  test::TempDir dir("feed");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char *why;
  } cases[] = {{dir.file("fifo"), "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {dir.path().string(), "Is a directory"},
               {dir.file("missing.csv"), "No such file or directory"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<FeedSample> samples;
    std::string error;
    EXPECT_FALSE(readFeed(c.path, kGyro, &samples, &error));
    EXPECT_EQ(error, "cannot read " + c.path + ": " + c.why);
    // A recording is refused alike, as check and orvelt.Recording read it.
    EXPECT_EQ(Reader::open(c.path, &error), nullptr);
    EXPECT_EQ(error, "cannot read " + c.path + ": " + c.why);
  }
}

// Runs script over the simulator and returns the gyroscope's CSV rows (time_ns, x, y, z;
// recv_ns and batch are read past).
struct Row {
  uint64_t timeNs;
  double x, y, z;
};
std::vector<Row> gyroRows(const test::TempDir &dir, const std::string &script, int *status) {
  session::SimLinkOptions options;
  options.nanoapp = ORVELT_NANOAPP_PATH;
  std::string error;
  auto link = session::SimLink::open(options, &error);
  EXPECT_NE(link, nullptr) << error;
  session::Session session(std::move(link));
  // Judged by the script's own lines: a ramp is no sensor's signal, and a feed that stops
  // leaves the stream short.
  session.setProfile(*session::findProfile("none"));
  session::CsvWriter csv(dir.file("csv"), [](const std::string &, const std::string &) {});
  EXPECT_TRUE(csv.open(&error)) << error;
  session.addObserver(&csv);
  std::istringstream in(script);
  session.runScript(in, "feed.session");
  *status = session.finish();
  std::ifstream file(dir.file("csv") + "/gyro.csv");
  std::vector<Row> rows;
  std::string line;
  std::getline(file, line);
  while (std::getline(file, line)) {
    Row r{};
    uint64_t recv, batch;
    char comma;
    std::istringstream cells(line);
    cells >> r.timeNs >> comma >> recv >> comma >> batch >> comma >> r.x >> comma >> r.y >> comma >>
        r.z;
    rows.push_back(r);
  }
  return rows;
}

// Readings that are not numbers (a third of x NaN, one z infinite) are counted, shown, and
// fail every value expect and value check that reads them; the figures are of the finite
// values alone (which once read "mean nan sd 0 min 1 max 1", and passed range, min, max, sd).
TEST(FedSensor, NotFiniteValuesAreCountedShownAndFailEveryValueExpectAndCheck) {
  test::TempDir dir("feed");
  {
    std::ofstream csv(dir.file("values.csv"));
    csv << "time_ns,x,y,z\n";
    for (int i = 0; i < 90; ++i) {
      csv << i * 10000000ll << "," << (i % 3 == 0 ? "nan" : "1") << ",0,"
          << (i == 40 ? "-inf" : "0.1") << "\n";
    }
  }
  session::SimLinkOptions options;
  options.nanoapp = ORVELT_NANOAPP_PATH;
  std::string error;
  auto link = session::SimLink::open(options, &error);
  ASSERT_NE(link, nullptr) << error;
  session::Session session(std::move(link));
  std::ostringstream text;
  session::TextRenderer renderer(text, true);
  session.addObserver(&renderer);
  std::istringstream in("sensor gyro feed " + dir.file("values.csv") +
                        "\nconfigure gyro 100\nrun 800ms\n"
                        "expect range gyro.x 0 2\nexpect max gyro.x <= 2\n"
                        "expect min gyro.x >= 0\nexpect sd gyro.x < 1\n"
                        "expect mean gyro.x 1 +- 1\nexpect range gyro.z -1 1\n"
                        "expect range gyro.y -1 1\n");
  session.runScript(in, "nan.session");
  const session::SummaryEvent summary = session.summary();
  EXPECT_EQ(summary.expectsFailed, 6) << text.str();
  EXPECT_EQ(summary.expectsPassed, 1) << text.str();  // y is every time 0
  EXPECT_EQ(session.finish(), 1);
  // The summary's values line: the finite values' figures, and the count of the others.
  EXPECT_NE(text.str().find("x mean 1 sd 0 min 1 max 1, 27 not finite (NaN or infinite); y mean"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(", 1 not finite (NaN or infinite)\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("nan"), std::string::npos) << text.str();  // no figure is NaN
  for (const session::Verdict &v : session.checks(*session::findProfile("standard"))) {
    if (v.check == "magnitude" || v.check == "std-dev") {
      SCOPED_TRACE(v.check);
      EXPECT_EQ(v.outcome, session::Verdict::Outcome::kFailed) << v.detail;
      EXPECT_NE(v.detail.find("values not finite"), std::string::npos) << v.detail;
    }
  }
}

TEST(FedSensor, AtTheDatasIntervalGivesItsSamplesInOrderThenStops) {
  test::TempDir dir("feed");
  std::ofstream(dir.file("ramp.csv")) << rampCsv(50);
  int status = -1;
  const auto rows = gyroRows(dir,
                             "sensor gyro feed " + dir.file("ramp.csv") +
                                 " stop\nconfigure gyro 100 100ms\nenable\nrun 2s\n",
                             &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(rows.size(), 50u);  // then the feed is over: no more readings
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].y, static_cast<double>(i));
    EXPECT_EQ(rows[i].timeNs - rows[0].timeNs, i * 10000000u);
  }
}

TEST(FedSensor, AtAnotherIntervalInterpolatesAndLoops) {
  test::TempDir dir("feed");
  std::ofstream(dir.file("ramp.csv")) << rampCsv(50);  // 0.49 s long; 0.5 s a loop
  int status = -1;
  // 200 Hz: twice the data's rate, so every other reading falls between two samples.
  const auto rows = gyroRows(dir,
                             "sensor gyro feed " + dir.file("ramp.csv") +
                                 " loop\nconfigure gyro 200 100ms\nenable\nrun 1s\n",
                             &status);
  EXPECT_EQ(status, 0);
  ASSERT_GE(rows.size(), 199u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const double t = static_cast<double>(rows[i].timeNs - rows[0].timeNs) * 1e-9;
    const double inLoop = std::fmod(t, 0.5);
    if (inLoop <= 0.49 + 1e-9) {
      EXPECT_NEAR(rows[i].x, inLoop, 1e-6);  // x is the ramp's time
    } else {
      // Between the last sample (0.49) and the first again (0): halfway, 0.245.
      EXPECT_NEAR(rows[i].x, 0.245, 1e-6);
    }
    EXPECT_EQ(rows[i].z, 7.0);
  }
}

TEST(FedSensor, ABadFeedFailsTheSessionAsBadInput) {
  test::TempDir dir("feed");
  std::ofstream(dir.file("bad.csv")) << "time_ns,x\n0,one\n";
  int status = -1;
  gyroRows(dir, "sensor gyro feed " + dir.file("bad.csv") + "\n", &status);
  EXPECT_EQ(status, 2);
  gyroRows(dir, "sensor any-motion feed " + dir.file("bad.csv") + "\n", &status);
  EXPECT_EQ(status, 1);  // an occurrence sensor: the line is wrong, not the file
}

}  // namespace
}  // namespace orvelt::recording

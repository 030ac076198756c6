// Copyright 2026 The ORVELT Authors.
//
// Bad input and broken outputs meet a clear error and a failed session, never a hang, a crash
// or a silent loss: the clock's end, text that is not UTF-8, CSV files that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "orvelt_session/renderers.h"
#include "orvelt_session/session.h"
#include "orvelt_session/sim_link.h"

namespace orvelt::session {
namespace {

constexpr uint64_t kHour = UINT64_C(3600000000000);

//! Keeps every error the session reports.
struct ErrorRecorder : SessionObserver {
  void onError(const ErrorEvent &e) override { errors.push_back(e.where + ": " + e.message); }
  std::vector<std::string> errors;
};

class Robustness : public ::testing::Test {
 protected:
  void SetUp() override {
    SimLinkOptions options;
    options.nanoapp = ORVELT_NANOAPP_PATH;
    std::string error;
    std::unique_ptr<SimLink> link = SimLink::open(options, &error);
    ASSERT_NE(link, nullptr) << error;
    session_ = std::make_unique<Session>(std::move(link));
    session_->addObserver(&errors_);
  }
  void run(const std::string &script) {
    std::istringstream in(script);
    session_->runScript(in, "test");
  }

  std::unique_ptr<Session> session_;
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
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0]["kind"], "error");
  EXPECT_EQ(records[0]["where"], "test:1");
  EXPECT_NE(records[0]["message"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos)
      << "U+FFFD in place of the byte 0xFF";
  EXPECT_EQ(records.back()["kind"], "summary");
  EXPECT_EQ(records.back()["failures"], 2);
}

// A CSV file that cannot be written is an error the moment it shows, and again at the end
// with the rows it lost; the session fails. One file is a link to /dev/full (every write
// fails: no space left), one a folder where the file should be.
TEST_F(Robustness, CsvRowsThatCannotBeWrittenAreReportedAndCounted) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "csv-unwritable";
  fs::remove_all(dir);
  fs::create_directories(dir / "gyro.csv");
  fs::create_symlink("/dev/full", dir / "accel.csv");
  CsvWriter csv(dir.string(), [this](const std::string &where, const std::string &what) {
    session_->reportError(where, what);
  });
  std::string error;
  ASSERT_TRUE(csv.open(&error)) << error;
  session_->addObserver(&csv);
  run("configure accel 50\nconfigure gyro 100\nrun 1s\n");
  EXPECT_EQ(session_->finish(), 1);
  const std::string accel = (dir / "accel.csv").string();
  const std::string gyro = (dir / "gyro.csv").string();
  const std::vector<std::string> expected = {
      gyro + ": cannot open the CSV file: Is a directory",  // gyro's first batch comes first
      accel + ": cannot write: No space left on device; later rows are not written",
      accel + ": 50 of 50 rows not written",
      gyro + ": 100 of 100 rows not written",
  };
  EXPECT_EQ(errors_.errors, expected);
  EXPECT_EQ(session_->failures(), 4);
  // The other files are whole.
  std::ifstream mag(dir / "mag.csv");
  std::string header;
  EXPECT_TRUE(std::getline(mag, header));
  EXPECT_EQ(header, "time_ns,x,y,z");
}

}  // namespace
}  // namespace orvelt::session

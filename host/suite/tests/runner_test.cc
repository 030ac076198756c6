// Copyright 2026 The ORVELT Authors.
//
// The battery on the simulator: every cell passes for a perfect world, the cells of an
// imperfect sensor fail and only those, and a cell that cannot run does not pass.
#include "orvelt_suite/runner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvelt_links/sim_link.h"

namespace orvelt::suite {
namespace {

// Drives sensor discovery, cell generation and runCell end to end over a simulated link. A
// LinkFactory goes to discoverSensors directly or to runCell through RunOptions.open, and the
// tests then read the CellResult: its verdict, its list of checks, or its error when the run gave
// no checks. Cells come from batteryOf, whose setup lines can make one sensor imperfect, or from
// sessionCell, which takes a script written in the test. The factory here opens a new SimLink at
// each call, so a fault has to be set by a cell's own lines.
LinkFactory simulator() {
  return [](std::string *error) -> std::unique_ptr<session::HostLink> {
    session::SimLinkOptions options;
    options.nanoapp = ORVELT_NANOAPP_PATH;
    return session::SimLink::open(options, error);
  };
}

// The setup strings are session lines that the generated cells carry: "sensor gyro drop 10%"
// spoils a sensor, "expect samples gyro > 0" adds an expectation. selectSensors narrows the
// discovered list in place, so generateCells sees only the sensors named, separated by commas as
// in "gyro,accel".
std::vector<Cell> batteryOf(const std::vector<std::string> &setup, const std::string &names = "") {
  std::string error;
  auto sensors = discoverSensors(simulator(), &error);
  EXPECT_TRUE(sensors) << error;
  EXPECT_TRUE(selectSensors(&*sensors, names, &error)) << error;
  return generateCells(*sensors, setup, false);
}

// The expected order is the row order of kForwardedTypes, so a row added or moved there changes
// both the string and the indices below.
TEST(SuiteRunner, DiscoversTheTenForwardedSensorsWithTheirRangesAndReporting) {
  std::string error;
  const auto sensors = discoverSensors(simulator(), &error);
  ASSERT_TRUE(sensors) << error;
  std::string names;
  for (const SuiteSensor &s : *sensors) {
    // Each name is followed by a space, which is why the expected string ends in one.
    names += s.name + " ";
  }
  EXPECT_EQ(names,
            "accel any-motion no-motion gyro gyro-uncal mag mag-uncal baro prox accel-uncal ");
  // By position in that string, 0 is accel, 1 any-motion, 7 baro and 8 prox.
  EXPECT_EQ((*sensors)[0].fastestHz, 400);
  EXPECT_EQ((*sensors)[1].reporting, Reporting::kOneShot);
  EXPECT_EQ((*sensors)[7].fastestHz, 25);
  EXPECT_EQ((*sensors)[8].reporting, Reporting::kOnChange);
}

TEST(SuiteRunner, EveryCellPassesOnAPerfectSimulatorUnderEveryProfile) {
  const std::vector<Cell> cells = batteryOf({});
  for (const char *profile : {"standard", "cts", "cts-hifi"}) {
    RunOptions options;
    options.open = simulator();
    options.profile = profile;
    for (const Cell &cell : cells) {
      const CellResult r = runCell(cell, options);
      EXPECT_TRUE(r.passed) << profile << " " << cell.key;
      EXPECT_GT(r.checks.size(), 1u) << cell.key;  // the lines and at least one verdict
      for (const CheckResult &c : r.checks) {
        EXPECT_TRUE(c.ok) << profile << " " << cell.key << " " << c.name << ": " << c.detail;
      }
    }
  }
}

// A rate cell fails a check it leaves unjudged, but not one whose own rule needs more samples
// than the rate gives the cell (an Allan deviation's 20 at 1 Hz); --strict fails that too.
TEST(SuiteRunner, ARateCellTooShortForTheNoiseRuleItselfIsNotFailedForIt) {
  const std::vector<Cell> cells = batteryOf({}, "accel");
  const auto slow = std::find_if(cells.begin(), cells.end(),
                                 [](const Cell &c) { return c.key == "accel/rate/1hz"; });
  ASSERT_NE(slow, cells.end());
  // The check reports the same detail both times; strict only turns its verdict, and with it the
  // cell's, from pass to fail.
  for (const bool strict : {false, true}) {
    RunOptions options;
    options.open = simulator();
    options.profile = "cts-hifi";
    options.strict = strict;
    const CellResult r = runCell(*slow, options);
    const auto noise = std::find_if(r.checks.begin(), r.checks.end(),
                                    [](const CheckResult &c) { return c.name == "noise-density"; });
    ASSERT_NE(noise, r.checks.end());
    // Matches a part of the detail only, so the text around it may change freely.
    EXPECT_NE(noise->detail.find("not judged: fewer than 20 samples"), std::string::npos);
    EXPECT_EQ(noise->ok, !strict);
    EXPECT_EQ(r.passed, !strict);
  }
}

TEST(SuiteRunner, AnImperfectSensorFailsItsOwnCellsOnly) {
  RunOptions options;
  options.open = simulator();
  // The fault is set for gyro alone while cells of both sensors run, so accel serves as the
  // control: its cells must pass although their scripts hold the same line.
  for (const Cell &cell : batteryOf({"sensor gyro drop 10%"}, "gyro,accel")) {
    if (cell.kind != CellKind::kRate || cell.hz < 5) {
      continue;  // a few samples may all happen to arrive
    }
    const CellResult r = runCell(cell, options);
    EXPECT_EQ(r.passed, cell.sensor.name == "accel") << cell.key;
  }
}

TEST(SuiteRunner, AJitteryGyroscopeFailsEveryOneOfItsCellsUnderHifiOnly) {
  const auto cells = batteryOf({"sensor gyro jitter 20%"}, "gyro");
  // Pins the size of the battery: with no cells, the loops below would pass without having tested
  // anything.
  ASSERT_EQ(cells.size(), 14u);
  for (const char *profile : {"standard", "cts", "cts-hifi"}) {
    RunOptions options;
    options.open = simulator();
    options.profile = profile;
    const bool hifi = std::string(profile) == "cts-hifi";
    for (const Cell &cell : cells) {
      const CellResult r = runCell(cell, options);
      EXPECT_EQ(r.passed, !hifi) << profile << " " << cell.key;
      // Cells of other kinds need only fail as a whole; a rate cell must also show that the check
      // named jitter is among those that failed.
      if (hifi && cell.kind == CellKind::kRate) {
        const auto jitter = std::find_if(r.checks.begin(), r.checks.end(),
                                         [](const CheckResult &c) { return c.name == "jitter"; });
        ASSERT_NE(jitter, r.checks.end()) << cell.key;
        EXPECT_FALSE(jitter->ok) << cell.key;
      }
    }
  }
}

// The refusal arrives in the result's error, which quotes the name as given.
TEST(SuiteRunner, AnUnknownProfileRunsNothing) {
  RunOptions options;
  options.open = simulator();
  options.profile = "lenient";
  const CellResult r = runCell(batteryOf({}, "gyro").front(), options);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.error, "no profile 'lenient'");
}

// The same 10% drop that fails gyro's rate cells in the test above passes here, since no profile
// sets limits for it.
TEST(SuiteRunner, TheProfileNoneJudgesTheLinesAndTheRuleAlone) {
  RunOptions options;
  options.open = simulator();
  options.profile = "none";
  for (const Cell &cell : batteryOf({"sensor gyro drop 10%"}, "gyro")) {
    if (cell.key == "gyro/rate/200hz" || cell.key == "gyro/release") {
      const CellResult r = runCell(cell, options);
      EXPECT_TRUE(r.passed) << cell.key;
      // A rate cell is left with one check; a release cell keeps a second one for its own rule.
      EXPECT_EQ(r.checks.size(), cell.kind == CellKind::kRelease ? 2u : 1u) << cell.key;
    }
  }
}

TEST(SuiteRunner, ABadLineFailsTheCell) {
  RunOptions options;
  options.open = simulator();
  Cell cell = batteryOf({"expect samples gyro > 0"}, "gyro").front();
  const CellResult r = runCell(cell, options);
  EXPECT_FALSE(r.passed);
  ASSERT_FALSE(r.checks.empty());
  EXPECT_EQ(r.checks[0].name, "lines");
  EXPECT_EQ(r.checks[0].detail, "gyro/rate/400hz:2: expect samples gyro > 0 (found samples is 0)");
}

// Checks of a session cell carry the sensor's name as a prefix, as in "gyro.frequency", where a
// rate cell has plain "jitter". The check "observed" comes last, which the second half relies on
// when it reads back().
TEST(SuiteRunner, ASessionCellIsJudgedByEverySensorAndFailsWhenItObservedNothing) {
  RunOptions options;
  options.open = simulator();
  const CellResult good =
      runCell(sessionCell("k", "configure accel 50\nconfigure gyro 100\nrun 1s\n"), options);
  EXPECT_TRUE(good.passed);
  std::vector<std::string> names;
  for (const CheckResult &c : good.checks) {
    names.push_back(c.name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "accel.event-gap"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "gyro.frequency"), names.end());
  EXPECT_EQ(names.back(), "observed");

  // Nothing is configured in this script, so the run ends without a batch.
  const CellResult nothing = runCell(sessionCell("k", "info\nrun 1s\n"), options);
  EXPECT_FALSE(nothing.passed);
  EXPECT_EQ(nothing.checks.back().detail, "no batch arrived: nothing to judge");
}

// The simulator, until the hub closes the connection at a send (as serve cuts off a client
// with 4 MiB queued for it).
class ClosingLink : public session::HostLink {
 public:
  // Takes ownership of the wrapped link; sendsLeft is the number of sends that still get through.
  ClosingLink(std::unique_ptr<session::HostLink> link, int sendsLeft)
      : link_(std::move(link)), sendsLeft_(sendsLeft) {}
  // The receiver is registered with the inner link, so what arrives goes straight to it and only
  // sends are counted.
  void setReceiver(session::LinkReceiver *receiver) override { link_->setReceiver(receiver); }
  session::SendResult send(uint32_t type, const std::vector<uint8_t> &payload) override {
    // Counts down even when it refuses. Starting from 2, the sends see 2, 1 and 0: two pass, the
    // third fails and leaves -1.
    if (sendsLeft_-- <= 0) {
      session::SendResult gone;
      gone.error = "the daemon closed the connection";
      return gone;
    }
    return link_->send(type, payload);
  }
  bool run(uint64_t durationNs, std::string *error) override {
    return link_->run(durationNs, error);
  }
  uint64_t now() const override { return link_->now(); }
  // Below zero, not at zero: the link still counts as open after the last permitted send, and
  // closed only once a send has been refused.
  bool closed() const override { return sendsLeft_ < 0; }

 private:
  std::unique_ptr<session::HostLink> link_;
  int sendsLeft_;
};

TEST(SuiteRunner, ACellCutOffByTheHubSaysSo) {
  RunOptions options;
  options.open = [](std::string *error) -> std::unique_ptr<session::HostLink> {
    return std::make_unique<ClosingLink>(simulator()(error), 2);  // find and configure only
  };
  // The configure line uses up both sends, one to find the sensor and one to configure it, so the
  // status line's request is the third and is refused.
  const CellResult r =
      runCell(sessionCell("k", "configure accel 50\nrun 1s\nstatus accel\n"), options);
  EXPECT_FALSE(r.passed);
  ASSERT_FALSE(r.checks.empty());
  EXPECT_EQ(r.checks[0].name, "lines");
  // The detail must join three things: the failed command with the link's error, the stop of the
  // session, and the hub's closing of the connection.
  EXPECT_NE(r.checks[0].detail.find("cannot send SENS_GET_CUR_RATE: the daemon closed the "
                                    "connection; the session stops; the hub closed the first "
                                    "client's connection (serve cuts off a client with 4 MiB "
                                    "queued for it)"),
            std::string::npos)
      << r.checks[0].detail;
  for (const CheckResult &c : r.checks) {
    EXPECT_TRUE(c.ok || !c.detail.empty()) << c.name;  // no failure without its reason
  }
}

// A factory reports failure by returning null with its error set. The result then has no checks,
// and its error puts "cannot open the link: " before the factory's text.
TEST(SuiteRunner, ACellWhoseLinkDoesNotOpenDoesNotPass) {
  RunOptions options;
  options.open = [](std::string *error) -> std::unique_ptr<session::HostLink> {
    *error = "nothing answers";
    return nullptr;
  };
  Cell cell;
  cell.key = "accel/release";
  const CellResult r = runCell(cell, options);
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(r.checks.empty());
  EXPECT_EQ(r.error, "cannot open the link: nothing answers");
}

}  // namespace
}  // namespace orvelt::suite

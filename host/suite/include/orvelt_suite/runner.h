// Copyright 2026 The ORVELT Authors.
//
// Runs the battery's cells over any host link, each in a fresh session, and judges each with
// the profile's checks (the session's summary checks of the cell's sensor) and the cell's own
// rule. A verdict fails closed: a check with nothing to judge is a failure that says so.
#ifndef ORVELT_SUITE_RUNNER_H_
#define ORVELT_SUITE_RUNNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvelt_session/host_link.h"
#include "orvelt_session/session.h"
#include "orvelt_suite/cells.h"

namespace orvelt::suite {

//! Opens a fresh link; null (and why in *error) when it cannot.
using LinkFactory = std::function<std::unique_ptr<session::HostLink>(std::string *error)>;

struct CheckResult {
  CheckResult() = default;
  CheckResult(std::string name, bool ok, std::string detail)
      : name(std::move(name)), ok(ok), detail(std::move(detail)) {}

  std::string name;  //!< a profile check's name, or the cell's rule
  bool ok = false;
  std::string detail;
  //! A profile check's figure against its limit, in unit; none for the cells' rules.
  std::optional<double> value;
  std::optional<double> limit;
  std::string unit;
};

//! What a cell's sensor streams came to, for tables of many cells.
struct CellFigures {
  std::string sensor;
  uint64_t received = 0;
  uint64_t batches = 0;
  uint64_t gaps = 0;
  double measuredHz = 0;
  uint64_t jitterP95Ns = 0;
  uint64_t latencyP95Ns = 0;
};

struct CellResult {
  std::string key;
  bool passed = false;
  //! The cell could not run (its link did not open): it has no checks, and it did not pass.
  std::string error;
  std::vector<CheckResult> checks;
  std::vector<CellFigures> figures;  //!< per sensor the session reported
  uint64_t virtualNs = 0;            //!< the link's clock from the cell's start to its end
  double wallSeconds = 0;
};

struct RunOptions {
  LinkFactory open;
  //! Called on each fresh session before its first line: what the profile sets up, extra
  //! observers (a digest). May be empty.
  std::function<void(session::Session &)> prepare;
  //! The session's profile (checks.h) whose verdicts on the cell's sensor judge the cell;
  //! "none": the cell's lines and its own rule alone.
  std::string profile = "standard";
  //! A check the profile did not judge fails the cell in every cell, not only in the rate and
  //! batch cells, which are long enough for every check.
  bool strict = false;
};

//! The profiles a cell can be judged under: the session's.
const std::vector<std::string> &profileNames();

//! Runs one cell and judges it.
CellResult runCell(const Cell &cell, const RunOptions &options);

//! The forwarded sensors that the link has: each type found with SENS_FIND; with a simulator
//! the range and reporting come from it, on a device the fastest rate is the fastest of a
//! descending list that the sensor accepts, and the reporting follows CHRE's type.
std::optional<std::vector<SuiteSensor>> discoverSensors(const LinkFactory &open,
                                                        std::string *error);

//! What a cell observed, for its rule; filled by the runner, judged by judgeRule.
struct Observed {
  struct Sample {
    uint64_t timeNs = 0;
    float values[3] = {0, 0, 0};
  };
  struct Batch {
    uint64_t receiveNs = 0;
    size_t order = 0;  //!< its place among every message received
    std::vector<Sample> samples;
  };
  struct Answer {
    uint64_t receiveNs = 0;
    size_t order = 0;
    uint32_t type = 0;
    bool enabled = false;
    uint64_t intervalNs = 0;
  };
  //! A marked line: the clock and message count when it began and when it was done.
  struct Mark {
    std::string name;
    uint64_t startNs = 0;
    size_t startOrder = 0;
    size_t endOrder = 0;
    std::optional<Answer> answer;  //!< the answer it got, when one came
  };
  std::vector<Batch> batches;  //!< of the cell's sensor only
  std::vector<Mark> marks;
  //! Answers the session took as its own, and messages the link received for other clients
  //! (their answers among them: HostLink::ignored's count).
  uint64_t answers = 0;
  uint64_t otherClientMessages = 0;
  //! What the second client observed, in a cell that has one.
  std::shared_ptr<Observed> second;
};

//! The cell's own rule over what it observed; nothing for cells whose rule is the profile's.
std::optional<CheckResult> judgeRule(const Cell &cell, const Observed &observed);

}  // namespace orvelt::suite

#endif  // ORVELT_SUITE_RUNNER_H_

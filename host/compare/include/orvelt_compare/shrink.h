// Copyright 2026 The ORVELT Authors.
//
// A failing session shrunk to a smaller one that fails the same way: delta debugging over its
// command lines, then each run's duration, each configured rate and each sensor imperfection
// cut down while the failure stays. Every candidate runs in a child process of its own with a
// fresh simulated runtime (so a crash or a hang is a candidate's outcome, not the tool's),
// several at once where there are cores, each bounded in real time.
#ifndef ORVELT_COMPARE_SHRINK_H_
#define ORVELT_COMPARE_SHRINK_H_

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "orvelt_compare/session_source.h"

namespace orvelt::compare {

//! What one run of a session came to.
struct Outcome {
  int status = 0;  //!< the session's exit status
  bool crashed = false;
  bool hung = false;
  //! Each failure, in the order they came: "expect WORDS", "error MESSAGE", then the failed
  //! checks as "SENSOR CHECK" ("gyro jitter"), and "runtime problem" for the runtime's rules.
  std::vector<std::string> failures;
  double wallSeconds = 0;
};

//! Whether the outcome fails the way `keep` names: "exit N", "crash", "hang", a failure's
//! description as Outcome gives it ("gyro jitter", "expect samples accel == 100"), or text
//! that a failed expect or an error contains.
bool failsAs(const Outcome &outcome, const std::string &keep);
//! The failure a shrink keeps by default: the outcome's first; empty when it did not fail.
std::string firstFailure(const Outcome &outcome);

struct ShrinkOptions {
  std::string nanoapp;
  uint64_t seed = 1;
  std::string profile = "standard";
  std::string keep;     //!< empty: the original's first failure
  size_t budget = 500;  //!< candidate runs at most
  unsigned jobs = 1;    //!< candidates run at once
  //! The longest a run may take in real time before it counts as a hang.
  std::chrono::milliseconds timeout{60000};
};

struct ShrinkResult {
  std::string keep;  //!< the failure kept
  Outcome original;
  std::vector<std::string> lines;  //!< the smaller session's command lines
  size_t originalLines = 0;        //!< command lines of the original
  size_t runs = 0;                 //!< candidates run (the original not counted)
  bool budgetSpent = false;        //!< it stopped at the budget, not at a minimum
};

//! Shrinks source. Returns 0 with the result, or 2 with why in *error when the original does
//! not fail as options.keep names (or does not fail at all).
int shrinkSession(const ShrinkOptions &options, const SessionSource &source, ShrinkResult *result,
                  std::string *error);

//! The result as a session file: a comment saying what it keeps, from what, and how many runs
//! it took, then its lines.
void writeShrunkSession(std::ostream &out, const ShrinkOptions &options,
                        const SessionSource &source, const ShrinkResult &result);

}  // namespace orvelt::compare

#endif  // ORVELT_COMPARE_SHRINK_H_

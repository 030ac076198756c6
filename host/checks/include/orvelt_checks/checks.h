// Copyright 2026 The ORVELT Authors.
//
// The stream checks: named verdicts on what one sensor delivered while one configuration was
// in force (a segment), judged by a profile's rules. They see only what the host received
// (each sample's time, its receive time, its values, and the batch headers), never the link,
// so the same checks judge a live session, a device and a recording read back.
//
// Exactness. Every limit is compared in integer nanoseconds (scaled so that the rules' factors
// of 0.9, 2.5 and 1.8 stay exact) or, for values, in double precision without rounding the
// limit first; the interval spread uses the exact spacings, not a histogram.
#ifndef ORVELT_SESSION_CHECKS_H_
#define ORVELT_SESSION_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelt_checks/stream.h"

namespace orvelt::session {

//! The checks a profile can make: each a row of the check table (checkRow).
enum class CheckId {
  kFrequency,
  kJitter,
  kEventGap,
  kOrdering,
  kTimestampSync,
  kClockSource,
  kEventCount,
  kFirstSample,
  kMagnitude,
  kMean,
  kStdDev,
  kInitialValue,
  kBatchHeader,
  kNoiseDensity,
};

//! A named set of checks and how strictly they judge.
struct Profile {
  const char *name;
  const char *about;
  std::vector<CheckId> checks;
  bool hifi = false;  //!< jitter enforced, the high-fidelity noise limits
  //! Each check the platform's rule as its code computes it; otherwise our own, where ours is
  //! stricter and sound (docs/checks.md says which).
  bool platform = false;
};
//! The profiles by name: standard (the default), cts, cts-hifi, none.
const std::vector<Profile> &profiles();
const Profile *findProfile(std::string_view name);
const Profile &defaultProfile();

struct Profile;
struct Verdict;
class CheckJudge;  // a segment's figures against its configuration (checks.cc)

//! What a check needs of a segment: nothing (it does not apply to the sensor), a sensor that
//! samples at an interval, or any sensor.
enum class Needs { kNothing, kContinuous, kAnySensor };

//! One check: what it is called, what it needs, how it judges, whether a profile enforces it.
struct CheckRow {
  CheckId id;
  const char *name;
  Needs (*needs)(const Profile &profile, uint8_t sensorType);
  Verdict (*judge)(const CheckJudge &judge);
  //! false: a failure under the profile is reported, not counted.
  bool (*enforced)(const Profile &profile);
  //! A failure may be the clocks' rather than the sensor's (a sample's age against its
  //! receipt): the summary says so when the clocks disagree.
  bool clockBound;
};
//! The row of a check, and its name.
const CheckRow &checkRow(CheckId id);
inline const char *checkName(CheckId id);

//! One check's verdict on one segment.
struct Verdict {
  enum class Outcome { kPassed, kFailed, kNotJudged };
  std::string sensor;
  uint8_t sensorType = 0;
  int segment = 0;
  std::string check;
  std::optional<CheckId> id;  //!< the check's row; none for the session's own accounting
  std::string profile;
  Outcome outcome = Outcome::kNotJudged;
  bool enforced = true;  //!< false: reported only, a failure does not count
  double value = 0;      //!< what was found, in the limit's unit
  double limit = 0;
  std::string unit;    //!< of value and limit: ms, Hz, m/s^2, ...
  uint64_t count = 0;  //!< how many samples, steps or batches the verdict is about
  std::string detail;  //!< in words: what was found against what limit, or why not judged
  //! Not judged because the segment holds fewer samples than the check's own rule needs (an
  //! Allan deviation's 20), however long a cell of the battery runs at the rate.
  bool shortByRule = false;
  //! Passed only because a clock correction moved the sample times (--clock-offset auto):
  //! shown on a line of its own, with the delay the estimate may hide.
  bool passedByEstimate = false;

  bool passed() const { return outcome == Outcome::kPassed; }
  //! Counts as a failure of the session: failed and enforced.
  bool failing() const { return outcome == Outcome::kFailed && enforced; }
};

//! Every check of the profile that applies to the segment's sensor and configuration, in the
//! profile's order. A segment that is not sampling (interval 0) gets none.
std::vector<Verdict> judge(const Profile &profile, const Segment &segment, uint64_t nowNs);

inline const char *checkName(CheckId id) { return checkRow(id).name; }

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_CHECKS_H_

// Copyright 2026 The ORVELT Authors.
//
// The profiles: which checks a session makes of its streams.
#include "orvelt_checks/checks.h"

namespace orvelt::session {

// Builds one constant table of named check lists on the first call and hands out references into
// it. Lookup by name scans that table, and the default is whichever entry stands first. Nothing
// changes the table afterwards, so pointers to its entries stay good until static destruction.
const std::vector<Profile> &profiles() {
  using C = CheckId;
  // The compatibility suite's default verifications; jitter is reported only unless hifi.
  static const std::vector<CheckId> kCts = {
      C::kFrequency, C::kJitter, C::kEventGap, C::kOrdering,     C::kTimestampSync,
      C::kMagnitude, C::kMean,   C::kStdDev,   C::kInitialValue,
  };
  static const std::vector<Profile> kProfiles = [] {
    std::vector<CheckId> hifi = kCts;
    hifi.push_back(C::kNoiseDensity);
    std::vector<CheckId> standard = kCts;
    // Offset 5 falls between kTimestampSync and kMagnitude, so the three land at indices 5 to 7.
    // Reordering kCts moves them.
    standard.insert(standard.begin() + 5, {C::kClockSource, C::kEventCount, C::kFirstSample});
    standard.push_back(C::kBatchHeader);
    return std::vector<Profile>{
        {"standard",
         "the compatibility suite's default checks, the clock source, the event count, the first "
         "sample's delay and the batch headers",
         standard, false, false},
        {"cts", "the compatibility suite's default checks, by its own rules", kCts, false, true},
        {"cts-hifi",
         "those with the jitter enforced, the high-fidelity noise limits and the noise density "
         "of a data sheet, by the platform's own rules",
         hifi, true, true},
        {"none", "no stream checks: only the session's own expects", {}, false, false},
    };
  }();
  return kProfiles;
}

// The match is exact and case-sensitive; an unknown name gives null, which callers must handle.
const Profile *findProfile(std::string_view name) {
  for (const Profile &p : profiles()) {
    if (name == p.name) {
      return &p;
    }
  }
  return nullptr;
}

// Relies on "standard" staying first in the table.
const Profile &defaultProfile() { return profiles().front(); }

}  // namespace orvelt::session

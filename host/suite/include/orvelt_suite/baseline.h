// Copyright 2026 The ORVELT Authors.
//
// A baseline of known failures: cells a device is known to fail, each with its reason, so that
// a battery's exit status counts only new failures and says which known ones now pass.
#ifndef ORVELT_SUITE_BASELINE_H_
#define ORVELT_SUITE_BASELINE_H_

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace orvelt::suite {

//! One known failure: the cells whose keys match a glob, and why they fail.
struct KnownFailure {
  std::string pattern;  //!< a glob over cell keys, as --only takes it
  std::string reason;   //!< never empty
  int line = 0;         //!< where the baseline says it
};

//! A baseline file's entries: a line each, `GLOB REASON...` (the reason the rest of the line),
//! `#` comments and blank lines skipped. Nothing, with `NAME:LINE: why` in *error, when a line
//! has no reason.
std::optional<std::vector<KnownFailure>> readBaseline(std::istream &in, const std::string &name,
                                                      std::string *error);

//! The first entry whose glob matches the key; null when none does.
const KnownFailure *knownFailure(const std::vector<KnownFailure> &baseline, const std::string &key);

}  // namespace orvelt::suite

#endif  // ORVELT_SUITE_BASELINE_H_

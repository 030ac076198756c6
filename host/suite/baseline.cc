// Copyright 2026 The ORVELT Authors.
//
// Reading a baseline of known failures, and finding a cell's entry in it.
#include "orvelt_suite/baseline.h"

#include <fnmatch.h>

namespace orvelt::suite {

// Entries keep the file's order, which knownFailure depends on, and their line number counted from
// 1. The first malformed line ends the reading with nullopt; a file of blanks and comments gives
// an empty list, not an error.
std::optional<std::vector<KnownFailure>> readBaseline(std::istream &in, const std::string &name,
                                                      std::string *error) {
  std::vector<KnownFailure> out;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos || text[start] == '#') {
      continue;
    }
    const size_t end = text.find_first_of(" \t", start);
    const size_t reason = end == std::string::npos ? end : text.find_first_not_of(" \t\r", end);
    if (reason == std::string::npos) {
      *error = name + ":" + std::to_string(number) + ": '" + text.substr(start) +
               "' has no reason: a known failure is a cell's key (or a glob) and why it fails";
      return std::nullopt;
    }
    const size_t last = text.find_last_not_of(" \t\r");
    out.push_back(
        {text.substr(start, end - start), text.substr(reason, last + 1 - reason), number});
  }
  // The loop ends alike at the end of the file and on a read error; only bad() tells them apart.
  if (in.bad()) {
    *error = "cannot read " + name;
    return std::nullopt;
  }
  return out;
}

// The first matching entry wins, so a narrow pattern must stand before a broad one. With no flags,
// "*" also matches "/". The pointer refers into the baseline and lasts only while that vector is
// unchanged.
const KnownFailure *knownFailure(const std::vector<KnownFailure> &baseline,
                                 const std::string &key) {
  for (const KnownFailure &k : baseline) {
    if (fnmatch(k.pattern.c_str(), key.c_str(), 0) == 0) {
      return &k;
    }
  }
  return nullptr;
}

}  // namespace orvelt::suite

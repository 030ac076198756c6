// Copyright 2026 The ORVELT Authors.
//
// Two nanoapp builds compared by what the host receives from each: the same session lines run
// through each build in a simulated runtime of its own, with the same seed and clock, and the
// messages compared one by one, byte by byte. Messages pair up by receive time (a message one
// build sent at a time the other sent none is a difference of its own); a pair differs in its
// type, its size or its bytes.
#ifndef ORVELT_COMPARE_DIFF_H_
#define ORVELT_COMPARE_DIFF_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "orvelt_compare/session_source.h"

namespace orvelt::compare {

struct DiffOptions {
  std::string nanoappA;
  std::string nanoappB;
  uint64_t seed = 1;
  //! Fields left out of the comparison: a record's field as fieldAt() names it ("napp_version",
  //! "si.sensorName", "firstSampleTs"), every sample's ("samples.x"), all of a group ("si",
  //! "samples"), or "time", the receive time.
  std::vector<std::string> ignore;
  //! Differences listed in full; the rest are counted.
  size_t listed = 1000;
  //! Bytes listed a message; the rest are counted.
  size_t bytesListed = 64;
};

struct ByteDifference {
  size_t offset = 0;
  std::string field;
  int a = -1;  //!< the byte, or -1 past the end of A's message
  int b = -1;
};

struct MessageDifference {
  enum class Side { kBoth, kOnlyA, kOnlyB };
  Side side = Side::kBoth;
  uint64_t indexA = 0;  //!< the message's place among A's, from 0 (kOnlyB: A's next)
  uint64_t indexB = 0;
  uint64_t timeA = 0;  //!< receive times
  uint64_t timeB = 0;
  uint32_t typeA = 0;
  uint32_t typeB = 0;
  size_t sizeA = 0;
  size_t sizeB = 0;
  std::string line;                   //!< the session line that was running: "FILE:N: text"
  size_t bytesDiffering = 0;          //!< bytes (outside ignored fields) that differ
  std::vector<ByteDifference> bytes;  //!< the first of them
};

struct DiffResult {
  uint64_t messagesA = 0;
  uint64_t messagesB = 0;
  uint64_t differences = 0;  //!< messages that differ, or that one build alone sent
  std::vector<MessageDifference> listed;
  int statusA = 0;  //!< each session's own status: a failed expect is not a difference
  int statusB = 0;
};

//! The field names --ignore takes, as a help line.
std::string ignorableFields();
//! Empty when every name is one ignorable field or group, else what is wrong.
std::string checkIgnored(const std::vector<std::string> &names);

//! Runs source through both builds and compares. Returns 0 when they agree, 1 when they
//! differ, 2 when it could not compare (a nanoapp that does not load, a session whose input
//! data cannot be read), with why in *error.
int diffBuilds(const DiffOptions &options, const SessionSource &source, DiffResult *result,
               std::string *error);

//! The result as text: the first difference in full, then the count.
void writeDiffText(std::ostream &out, const DiffResult &result);
//! The result as one JSON object.
void writeDiffJson(std::ostream &out, const DiffResult &result);

}  // namespace orvelt::compare

#endif  // ORVELT_COMPARE_DIFF_H_

// Copyright 2026 The ORVELT Authors.
//
// Baselines of known failures: what a file says, what it refuses, and which entry a key finds.
#include "orvelt_suite/baseline.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvelt::suite {
namespace {

TEST(SuiteBaseline, EachEntryIsAGlobAndItsReason) {
  // The input mixes all a baseline may hold: a comment, a blank line, a CRLF ending, an indent, a
  // tab as separator and trailing blanks. A pattern ends at its first whitespace; the reason keeps
  // its inner spaces but loses those around it.
  std::istringstream in(
      "# known on this phone\n"
      "\n"
      "gyro/two-clients   the daemon sends an answer to its asker only\r\n"
      "  mag/rate/*\tthe fifo holds 10 readings: event-count fails  \n");
  std::string error;
  const auto baseline = readBaseline(in, "phone.baseline", &error);
  ASSERT_TRUE(baseline) << error;
  ASSERT_EQ(baseline->size(), 2u);
  EXPECT_EQ((*baseline)[0].pattern, "gyro/two-clients");
  EXPECT_EQ((*baseline)[0].reason, "the daemon sends an answer to its asker only");
  EXPECT_EQ((*baseline)[0].line, 3);
  EXPECT_EQ((*baseline)[1].pattern, "mag/rate/*");
  EXPECT_EQ((*baseline)[1].reason, "the fifo holds 10 readings: event-count fails");
  EXPECT_EQ((*baseline)[1].line, 4);

  struct Case {
    const char *key;
    int line;  // of the entry found; 0 for none
  };
  for (const Case c : {Case{"gyro/two-clients", 3}, Case{"mag/rate/100hz", 4},
                       Case{"mag/rate-change/100hz-1hz", 0}, Case{"gyro/two-clients/x", 0}}) {
    const KnownFailure *k = knownFailure(*baseline, c.key);
    EXPECT_EQ(k == nullptr ? 0 : k->line, c.line) << c.key;
  }
}

TEST(SuiteBaseline, AnEntryWithoutItsReasonIsRefusedWithWhere) {
  // Blanks after the pattern are no reason either.
  for (const char *text : {"gyro/rate/1hz\n", "# fine\ngyro/rate/1hz   \n"}) {
    std::istringstream in(text);
    std::string error;
    EXPECT_FALSE(readBaseline(in, "b.txt", &error)) << text;
    EXPECT_NE(error.find("b.txt:"), std::string::npos) << error;
    EXPECT_NE(error.find("has no reason"), std::string::npos) << error;
  }
  // An empty file is a valid baseline without entries, not a refusal.
  std::istringstream empty("");
  std::string error;
  const auto none = readBaseline(empty, "b.txt", &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orvelt::suite

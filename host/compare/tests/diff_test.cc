// Copyright 2026 The ORVELT Authors.
//
// Two builds compared: fixtures built from the nanoapp's real source with one change each
// (host/compare/tests/CMakeLists.txt), and a second build of the unchanged source.
#include "orvelt_compare/diff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvelt_compare/session_source.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::compare {
namespace {

SessionSource sourceOf(const std::string &text) {
  SessionSource source;
  source.name = "test.session";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    source.lines.push_back(line);
  }
  return source;
}

DiffResult diff(const std::string &b, const std::string &session, int expectStatus,
                const std::vector<std::string> &ignore = {}) {
  DiffOptions options;
  options.nanoappA = ORVELT_NANOAPP_PATH;
  options.nanoappB = b;
  options.ignore = ignore;
  DiffResult result;
  std::string error;
  EXPECT_EQ(diffBuilds(options, sourceOf(session), &result, &error), expectStatus) << error;
  return result;
}

const char kInfoAndStream[] =
    "info\n"
    "configure accel 200 100ms\n"
    "run 2s\n"
    "info\n";

TEST(Diff, TwoBuildsOfTheSameSourceAgree) {
  const DiffResult result = diff(REBUILT_NANOAPP_PATH, kInfoAndStream, 0);
  EXPECT_EQ(result.differences, 0u);
  // Two infos, the find and the configure the tool sends, and 20 batches.
  EXPECT_EQ(result.messagesA, result.messagesB);
  EXPECT_GE(result.messagesA, 24u);
}

TEST(Diff, OneChangedByteOfAResponseIsFoundWhereItIs) {
  const DiffResult result = diff(CHANGED_BYTE_NANOAPP_PATH, kInfoAndStream, 1);
  // Both infos, nothing else.
  ASSERT_EQ(result.differences, 2u);
  const MessageDifference &first = result.listed.at(0);
  EXPECT_EQ(first.side, MessageDifference::Side::kBoth);
  EXPECT_EQ(first.indexA, 0u);
  EXPECT_EQ(first.typeA, 0x10002u);
  EXPECT_EQ(first.bytesDiffering, 1u);
  ASSERT_EQ(first.bytes.size(), 1u);
  // napp_version is the record's second word (chre_proxy_v01.h): offset 4, 1 against 2.
  EXPECT_EQ(first.bytes[0].offset, 4u);
  EXPECT_EQ(first.bytes[0].field, "napp_version");
  EXPECT_EQ(first.bytes[0].a, 1);
  EXPECT_EQ(first.bytes[0].b, 2);
  EXPECT_EQ(first.line, "test.session:1: info");
  EXPECT_EQ(result.listed.at(1).line, "test.session:4: info");

  const DiffResult ignored = diff(CHANGED_BYTE_NANOAPP_PATH, kInfoAndStream, 0, {"napp_version"});
  EXPECT_EQ(ignored.differences, 0u);
}

TEST(Diff, OneSampleDroppedInTenThousandIsEachDroppedSample) {
  // 200 Hz at 100 ms: 20 readings an event, one batch each; 25 000 readings in 125 s, so the
  // 10 000th and the 20 000th are left out, each the last of its batch.
  const DiffResult result = diff(DROPPING_NANOAPP_PATH, "configure accel 200 100ms\nrun 125s\n", 1);
  ASSERT_EQ(result.differences, 2u);
  EXPECT_EQ(result.messagesA, result.messagesB);
  for (const MessageDifference &d : result.listed) {
    EXPECT_EQ(d.side, MessageDifference::Side::kBoth);
    EXPECT_EQ(d.typeA, 0x101u);
    ASSERT_FALSE(d.bytes.empty());
    // numSamples at offset 21, samples_len at 40, then the last sample's slot zeroed.
    EXPECT_EQ(d.bytes[0].field, "samplesInfo.numSamples");
    EXPECT_EQ(d.bytes[0].offset, 21u);
    EXPECT_EQ(d.bytes[0].a, 20);
    EXPECT_EQ(d.bytes[0].b, 19);
    EXPECT_EQ(d.bytes.at(1).field, "samples_len");
    EXPECT_EQ(d.bytes.back().field.rfind("samples[19].", 0), 0u) << d.bytes.back().field;
    EXPECT_EQ(d.line, "test.session:2: run 125s");
  }
  // The first drop is at the 500th batch: 10 000 readings in.
  EXPECT_EQ(result.listed[0].indexA - result.listed[0].indexA % 100, 500u);
  EXPECT_EQ(diff(DROPPING_NANOAPP_PATH, "configure accel 200 100ms\nrun 125s\n", 0,
                 {"samples", "samplesInfo", "samples_len"})
                .differences,
            0u);
}

TEST(Diff, AMessageOnlyOneBuildSentIsADifferenceOfItsOwn) {
  // At 1 reading an event, the dropped reading's batch is not sent at all.
  const DiffResult result = diff(DROPPING_NANOAPP_PATH, "configure accel 200\nrun 51s\n", 1);
  ASSERT_EQ(result.differences, 1u);
  EXPECT_EQ(result.listed[0].side, MessageDifference::Side::kOnlyA);
  EXPECT_EQ(result.messagesA, result.messagesB + 1);
}

TEST(Diff, IgnoredNamesAreFieldsOrGroups) {
  EXPECT_EQ(checkIgnored({"napp_version", "si", "si.sensorName", "samples.x", "time",
                          "samplesInfo.numSamples"}),
            "");
  EXPECT_NE(checkIgnored({"build stamp"}), "");
  EXPECT_NE(checkIgnored({"samples[3].x"}), "");
}

TEST(Diff, ANanoappThatDoesNotLoadIsBadInput) {
  test::TempDir dir("diff");
  std::ofstream(dir.file("not.so")) << "not a nanoapp";
  DiffOptions options;
  options.nanoappA = ORVELT_NANOAPP_PATH;
  options.nanoappB = dir.file("not.so");
  DiffResult result;
  std::string error;
  EXPECT_EQ(diffBuilds(options, sourceOf("info\n"), &result, &error), 2);
  EXPECT_NE(error.find("B ("), std::string::npos) << error;
}

}  // namespace
}  // namespace orvelt::compare

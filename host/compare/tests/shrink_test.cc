// Copyright 2026 The ORVELT Authors.
//
// Failing sessions shrunk to forms known to be the smallest: what each kept failure needs and
// nothing else.
#include "orvelt_compare/shrink.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvelt::compare {
namespace {

SessionSource sourceOf(const std::string &text) {
  SessionSource source;
  source.name = "shrink.session";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    source.lines.push_back(line);
  }
  return source;
}

ShrinkOptions optionsFor(const std::string &keep,
                         const std::string &nanoapp = ORVELT_NANOAPP_PATH) {
  ShrinkOptions options;
  options.nanoapp = nanoapp;
  options.keep = keep;
  options.jobs = 2;
  return options;
}

ShrinkResult shrink(const ShrinkOptions &options, const std::string &session) {
  ShrinkResult result;
  std::string error;
  EXPECT_EQ(shrinkSession(options, sourceOf(session), &result, &error), 0) << error;
  return result;
}

// Many sensors, lines and imperfections, of which each failure needs a few.
const char kBusy[] =
    "# several sensors, one lossy\n"
    "info\n"
    "expect napp_version 1\n"
    "find accel\n"
    "configure accel 50 200ms\n"
    "configure gyro 200 100ms\n"
    "configure mag 50\n"
    "sensor gyro drop 10% jitter 1%\n"
    "sensor accel jitter 1%\n"
    "run 20s\n"
    "status accel\n"
    "expect enabled 1\n"
    "release accel\n"
    "expect samples accel == 9999\n"
    "run 1s\n";

TEST(Shrink, AFailedExpectThatNeedsNothingElseIsLeftAlone) {
  // With nothing configured there are no samples at all: the expect fails by itself. It is
  // the session's first failure, so the default keeps it.
  const ShrinkResult result = shrink(optionsFor(""), kBusy);
  EXPECT_EQ(result.keep, "expect samples accel == 9999");
  EXPECT_EQ(result.originalLines, 14u);
  EXPECT_EQ(result.lines, std::vector<std::string>{"expect samples accel == 9999"});
  EXPECT_FALSE(result.budgetSpent);
}

TEST(Shrink, ACheckKeepsItsSensorItsImperfectionAndARun) {
  const ShrinkResult result = shrink(optionsFor("gyro event-gap"), kBusy);
  // The gaps need the gyroscope configured, its drops (not its jitter) and a run to show them.
  ASSERT_EQ(result.lines.size(), 3u);
  EXPECT_EQ(result.lines[0].rfind("configure gyro ", 0), 0u) << result.lines[0];
  EXPECT_EQ(result.lines[1], "sensor gyro drop 10%");
  ASSERT_EQ(result.lines[2].rfind("run ", 0), 0u);
  EXPECT_NE(result.lines[2], "run 20s");  // halved at least once
}

TEST(Shrink, TheSameResultWhateverTheJobs) {
  ShrinkOptions serial = optionsFor("gyro event-gap");
  serial.jobs = 1;
  ShrinkOptions parallel = optionsFor("gyro event-gap");
  parallel.jobs = 4;
  EXPECT_EQ(shrink(serial, kBusy).lines, shrink(parallel, kBusy).lines);
}

TEST(Shrink, AnExitStatusKept) {
  // A feed file that cannot give readings is exit 2 (bad input data) by itself.
  const ShrinkResult result =
      shrink(optionsFor("exit 2"),
             "info\nconfigure accel 50\nsensor gyro feed no-such-file.csv\nrun 2s\ninfo\n");
  EXPECT_EQ(result.lines, std::vector<std::string>{"sensor gyro feed no-such-file.csv"});
}

TEST(Shrink, ACrashOrAHangIsTheCandidatesNotTheTools) {
  const char session[] = "info\nconfigure accel 50 100ms\nrun 1s\ntrigger\nrun 1s\nstatus accel\n";
  const ShrinkResult crashed = shrink(optionsFor("", CRASHING_NANOAPP_PATH), session);
  EXPECT_EQ(crashed.keep, "crash");
  EXPECT_EQ(crashed.lines, std::vector<std::string>{"trigger"});

  ShrinkOptions hanging = optionsFor("", HANGING_NANOAPP_PATH);
  hanging.timeout = std::chrono::milliseconds(300);
  hanging.jobs = 4;
  const ShrinkResult hung = shrink(hanging, "info\ntrigger\nrun 1s\n");
  EXPECT_EQ(hung.keep, "hang");
  EXPECT_EQ(hung.lines, std::vector<std::string>{"trigger"});
}

TEST(Shrink, TheBudgetBoundsTheRuns) {
  ShrinkOptions options = optionsFor("gyro event-gap");
  options.budget = 3;
  const ShrinkResult result = shrink(options, kBusy);
  EXPECT_TRUE(result.budgetSpent);
  EXPECT_LE(result.runs, 3u);
  EXPECT_FALSE(result.lines.empty());
}

TEST(Shrink, AnOriginalThatDoesNotFailAsKeptIsRefused) {
  ShrinkResult result;
  std::string error;
  EXPECT_EQ(
      shrinkSession(optionsFor(""), sourceOf("info\nexpect napp_version 1\n"), &result, &error), 2);
  EXPECT_EQ(error, "shrink.session does not fail: there is nothing to keep");
  EXPECT_EQ(shrinkSession(optionsFor("mag jitter"), sourceOf(kBusy), &result, &error), 2);
  EXPECT_EQ(error,
            "shrink.session does not fail as 'mag jitter'; its first failure is 'expect samples "
            "accel == 9999'");
}

TEST(Shrink, WhatAKeepMatches) {
  Outcome outcome;
  outcome.status = 1;
  outcome.failures = {"expect samples accel == 9999", "error no such sensor", "gyro jitter"};
  EXPECT_TRUE(failsAs(outcome, "gyro jitter"));
  EXPECT_FALSE(failsAs(outcome, "gyro event-gap"));
  EXPECT_FALSE(failsAs(outcome, "gyro"));  // a check is named whole
  EXPECT_TRUE(failsAs(outcome, "samples accel == 9999"));
  EXPECT_TRUE(failsAs(outcome, "no such"));
  EXPECT_TRUE(failsAs(outcome, "exit 1"));
  EXPECT_FALSE(failsAs(outcome, "exit 2"));
  EXPECT_FALSE(failsAs(outcome, "crash"));
  outcome.crashed = true;
  EXPECT_TRUE(failsAs(outcome, "crash"));
  EXPECT_FALSE(failsAs(outcome, "gyro jitter"));  // a crash is no check's failure
}

}  // namespace
}  // namespace orvelt::compare

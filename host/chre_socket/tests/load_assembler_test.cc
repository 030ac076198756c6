// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/load_assembler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace orvelt::chre_socket {
namespace {

using Kind = LoadAssembler::Outcome::Kind;
using std::chrono::seconds;

// Feeds load fragments straight to a LoadAssembler, with no socket or server, and checks what each
// one is answered. The fixture holds one assembler and a clock that the tests move by hand; small
// builders make the requests. The assembler keeps the open transaction between calls, so the order
// of the add calls is what each test is about. Refusals of bad sequences run as one parameterised
// test, while limits, competing clients and timeouts have tests of their own.
constexpr size_t kLimit = 1000;
constexpr uint64_t kApp = 0x2054415256000040;

// Bytes 0, 1, 2, ... so that a fragment put in the wrong place shows in the whole.
std::vector<uint8_t> counting(size_t size, uint8_t from = 0) {
  std::vector<uint8_t> bytes(size);
  // The values wrap after 255, so byte 256 is 0 again in the longer fragments; the contents
  // compared below are at most ten bytes.
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

// size is what this fragment carries and total what it announces for the binary: first(7, 4, 10)
// leaves 6 bytes to come.
LoadNanoappRequest first(uint32_t transaction, size_t size, uint32_t total) {
  return {transaction, kApp, 3, 0x01020000, counting(size), 1, total};
}

// The app id, versions and total stay zero, so a completed binary can only have them from fragment
// 1.
LoadNanoappRequest later(uint32_t transaction, uint32_t fragment, std::vector<uint8_t> bytes) {
  return {transaction, 0, 0, 0, std::move(bytes), fragment, 0};
}

class LoadAssemblerTest : public ::testing::Test {
 protected:
  LoadAssembler::Outcome add(uint16_t client, LoadNanoappRequest fragment) {
    // Time reaches the assembler only through this argument, so the timeout test needs no sleep.
    return assembler.add(client, std::move(fragment), now);
  }
  LoadAssembler assembler{kLimit, seconds(10)};
  LoadAssembler::Clock::time_point now{};
};

TEST_F(LoadAssemblerTest, FragmentsInOrderMakeTheWholeWithTheFirstsFields) {
  EXPECT_EQ(add(1, first(7, 4, 10)).kind, Kind::kAccepted);
  EXPECT_TRUE(assembler.open());
  // Bytes 4 to 7 follow 0 to 3, and the last fragment brings 8 and 9: 4 + 4 + 2 makes the
  // announced 10.
  EXPECT_EQ(add(1, later(7, 2, counting(4, 4))).kind, Kind::kAccepted);
  const auto last = add(1, later(7, 3, counting(2, 8)));
  ASSERT_EQ(last.kind, Kind::kComplete) << last.why;
  EXPECT_EQ(last.binary.bytes, counting(10));
  EXPECT_EQ(last.binary.appId, kApp);
  EXPECT_EQ(last.binary.appVersion, 3u);
  EXPECT_EQ(last.binary.targetApiVersion, 0x01020000u);
  EXPECT_FALSE(assembler.open());
}

TEST_F(LoadAssemblerTest, OneFragmentOrAWholeBinaryCompletesAtOnce) {
  EXPECT_EQ(add(1, first(7, 10, 10)).kind, Kind::kComplete);
  LoadNanoappRequest whole = first(8, 10, 0);  // an older client's unfragmented request
  whole.fragmentId = 0;
  EXPECT_EQ(add(1, whole).binary.bytes, counting(10));
  // A whole binary may announce its size or leave it 0; when announced, it has to match the bytes
  // sent.
  whole.totalAppSize = 10;
  EXPECT_EQ(add(1, whole).kind, Kind::kComplete);
  EXPECT_FALSE(assembler.open());
}

TEST_F(LoadAssemblerTest, TheSizeLimitHoldsOnTheTotalAnnounced) {
  EXPECT_EQ(add(1, first(1, kLimit, kLimit)).kind, Kind::kComplete);
  // Only 10 bytes are carried here, so the refusal comes from the announced 1001 and not from the
  // bytes received.
  const auto over = add(1, first(2, 10, kLimit + 1));
  EXPECT_EQ(over.kind, Kind::kRefused);
  EXPECT_EQ(over.why, "a binary of 1001 bytes is over the limit of 1000 bytes");
  EXPECT_FALSE(assembler.open());
}

// Each bad sequence: the fragments before it are taken, the last is refused with the reason.
struct BadSequence {
  // Becomes the suffix of the test's name, so it must be unique and hold only characters
  // GoogleTest allows there.
  const char *name;
  std::vector<LoadNanoappRequest> before;
  LoadNanoappRequest refused;
  const char *why;
};

// Every sequence gets a fixture of its own, so it starts with nothing open.
class LoadAssemblerRefuses : public LoadAssemblerTest,
                             public ::testing::WithParamInterface<BadSequence> {};

TEST_P(LoadAssemblerRefuses, NamesWhyAndEndsTheTransaction) {
  for (const auto &fragment : GetParam().before) {
    // An assertion, because the refusal below means nothing if an earlier fragment was not taken.
    ASSERT_EQ(add(1, fragment).kind, Kind::kAccepted);
  }
  const auto outcome = add(1, GetParam().refused);
  EXPECT_EQ(outcome.kind, Kind::kRefused);
  EXPECT_EQ(outcome.why, GetParam().why);
  EXPECT_TRUE(outcome.binary.bytes.empty());
  // Nothing is left open to block the next load.
  EXPECT_FALSE(assembler.open());
  // Another client's load completes at once, which shows the refused transaction holds nothing
  // back.
  EXPECT_EQ(add(2, first(9, 5, 5)).kind, Kind::kComplete);
}

LoadNanoappRequest whole(size_t size, uint32_t total) {
  LoadNanoappRequest r = first(3, size, total);
  r.fragmentId = 0;
  return r;
}

// The texts are compared whole, numbers included. In PastTheTotal, 4 bytes are taken and 3 more
// would make 7, over the total of 6; in Repeat, 4 + 4 stays under 12, so the order is the only
// thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoadAssemblerRefuses,
    ::testing::Values(
        BadSequence{"Gap",
                    {first(7, 4, 12)},
                    later(7, 3, counting(4)),
                    "fragment 3 out of order: fragment 2 was next"},
        BadSequence{"Repeat",
                    {first(7, 4, 12), later(7, 2, counting(4))},
                    later(7, 2, counting(4)),
                    "fragment 2 repeated: fragment 3 was next"},
        BadSequence{"FirstAgain",
                    {first(7, 4, 12)},
                    first(7, 4, 12),
                    "fragment 1 repeated: fragment 2 was next"},
        BadSequence{"PastTheTotal",
                    {first(7, 4, 6)},
                    later(7, 2, counting(3)),
                    "fragment 2 takes the binary to 7 bytes, over its total of 6 bytes"},
        BadSequence{"EmptyLater", {first(7, 4, 6)}, later(7, 2, {}), "fragment 2 carries no bytes"},
        BadSequence{"EmptyFirst", {}, first(7, 0, 6), "the fragment carries no bytes"},
        BadSequence{"FirstOverItsTotal",
                    {},
                    first(7, 8, 6),
                    "fragment 1 of 8 bytes is over the total of 6 bytes"},
        BadSequence{"NoTotal", {}, first(7, 8, 0), "fragment 1 gives no total size"},
        BadSequence{"WholeOfAnotherSize",
                    {},
                    whole(8, 9),
                    "a binary sent whole of 8 bytes, but its total size says 9 bytes"},
        BadSequence{"LaterWithoutFirst",
                    {},
                    later(7, 2, counting(4)),
                    "fragment 2 of a transaction that is not open (fragment 1 opens one)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoadAssemblerTest, AnotherTransactionMidwayIsRefusedAndTheOpenOneGoesOn) {
  // Four of 8 bytes leave transaction 7 open for the rest of the test.
  ASSERT_EQ(add(1, first(7, 4, 8)).kind, Kind::kAccepted);
  // Another client, and the same client with another transaction.
  for (const auto &[client, transaction] : {std::pair<uint16_t, uint32_t>{2, 7}, {1, 8}}) {
    // Each intruder would complete on its own with 8 of 8 bytes, so only the open transaction can
    // be the cause. The pair {2, 7} reuses the transaction number, which shows that the client
    // counts as well.
    const auto outcome = add(client, first(transaction, 8, 8));
    EXPECT_EQ(outcome.kind, Kind::kRefused);
    EXPECT_EQ(outcome.why, "transaction 7 of client 1 is still open: one load at a time");
  }
  EXPECT_EQ(add(2, later(7, 2, counting(4, 4))).kind, Kind::kRefused);  // not client 2's
  // The same fragment that client 2 was refused is still the next one for client 1: the refusals
  // above did not end or advance the transaction.
  const auto rest = add(1, later(7, 2, counting(4, 4)));
  ASSERT_EQ(rest.kind, Kind::kComplete);
  EXPECT_EQ(rest.binary.bytes, counting(8));
}

TEST_F(LoadAssemblerTest, AClientThatGoesOrFallsSilentNoLongerHoldsTheTransaction) {
  ASSERT_EQ(add(1, first(7, 4, 8)).kind, Kind::kAccepted);
  // Client 2 owns no transaction, so forgetting it must not close client 1's.
  assembler.forget(2);
  EXPECT_TRUE(assembler.open());
  assembler.forget(1);
  EXPECT_FALSE(assembler.open());

  ASSERT_EQ(add(1, first(8, 4, 8)).kind, Kind::kAccepted);
  now += seconds(10);  // at the limit: still open
  // This refused attempt must not count as activity of transaction 8; if it did, the silence one
  // second later would be 1 s and not 11 s.
  EXPECT_EQ(add(2, first(9, 4, 8)).kind, Kind::kRefused);
  now += seconds(1);
  // An overdue transaction gives way when another client's first fragment arrives, and the outcome
  // of that call carries the note about it.
  const auto displacing = add(2, first(9, 4, 8));
  EXPECT_EQ(displacing.kind, Kind::kAccepted);
  EXPECT_EQ(displacing.note, "transaction 8 of client 1 abandoned: no fragment for 10 s");
  // The displaced client cannot resume: transaction 9 of client 2 is the open one now.
  EXPECT_EQ(add(1, later(8, 2, counting(4))).kind, Kind::kRefused);
}

}  // namespace
}  // namespace orvelt::chre_socket

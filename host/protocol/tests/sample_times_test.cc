/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <vector>

#include "orvelt_host/protocol.h"

namespace orvelt::host {
namespace {

vrx_sensor_event_msg_v01 batchOf(uint64_t firstSampleTs, const std::vector<uint32_t> &deltas) {
  vrx_sensor_event_msg_v01 b{};
  b.firstSampleTs = firstSampleTs;
  b.samples_len = static_cast<uint32_t>(deltas.size());
  for (size_t k = 0; k < deltas.size(); ++k) {
    b.samples[k].deltaTime = deltas[k];
  }
  return b;
}

TEST(SampleTimes, FromTheFirstSampleOn) {
  // The first batch of an event with base time 100, first reading delta 4 and every later
  // delta 2: it starts at 104 and steps by 2, so sample k lies at 104 + 2k.
  std::vector<uint32_t> deltas(100, 2);
  deltas[0] = 0;
  std::vector<uint64_t> want;
  for (uint64_t k = 0; k < 100; ++k) {
    want.push_back(104 + 2 * k);
  }
  EXPECT_EQ(sampleTimes(batchOf(104, deltas)), want);

  EXPECT_EQ(sampleTimes(batchOf(77, {})), std::vector<uint64_t>{});
  EXPECT_EQ(sampleTimes(batchOf(77, {0})), std::vector<uint64_t>{77});
  // Sample 0's own delta plays no part, whatever it holds.
  EXPECT_EQ(sampleTimes(batchOf(77, {999, 1})), (std::vector<uint64_t>{77, 78}));
}

TEST(SampleTimes, SumsIn64BitsAndWraps) {
  // 99 deltas of 2^32 - 1 from 0: 99 * 4294967295 = 425201762205, beyond 32 bits.
  std::vector<uint32_t> deltas(100, 0xFFFFFFFF);
  EXPECT_EQ(sampleTimes(batchOf(0, deltas)).back(), UINT64_C(425201762205));

  // From 2^64 - 3: + 1 is 2^64 - 2, + 2 wraps to 0, + (2^32 - 1) is 0xFFFFFFFF.
  EXPECT_EQ(sampleTimes(batchOf(UINT64_MAX - 2, {0, 1, 2, 0xFFFFFFFF})),
            (std::vector<uint64_t>{UINT64_MAX - 2, UINT64_MAX - 1, 0, 0xFFFFFFFF}));
}

TEST(SampleTimes, NeverPastTheHundredthSlot) {
  // A record that was not decoded may claim more samples than it holds.
  vrx_sensor_event_msg_v01 b = batchOf(5, std::vector<uint32_t>(100, 1));
  b.samples_len = 0xFFFFFFFF;
  const std::vector<uint64_t> times = sampleTimes(b);
  ASSERT_EQ(times.size(), 100u);
  EXPECT_EQ(times.back(), 5u + 99u);
}

}  // namespace
}  // namespace orvelt::host

// Copyright 2026 The ORVELT Authors.
//
// The wire model's two forms of the forwarded types agree: the list that inputs are drawn from
// names exactly the types that payloadOf gives a payload.
#include "orvelt_test/wire_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace orvelt::test::wire {
namespace {

TEST(WireModel, ForwardedListAndPayloadsAgree) {
  for (uint32_t type = 0; type <= 0x1FF; ++type) {
    const bool listed =
        std::find(std::begin(kForwardedSensorTypes), std::end(kForwardedSensorTypes), type) !=
        std::end(kForwardedSensorTypes);
    EXPECT_EQ(payloadOf(type) != Payload::kNone, listed) << type;
  }
}

TEST(WireModel, EveryPayloadFitsABatch) {
  for (uint8_t type : kForwardedSensorTypes) {
    const Payload payload = payloadOf(type);
    EXPECT_LE(chreReadingSize(payload), kSampleSize) << int{type};
    EXPECT_EQ(numAxisOf(payload) == 0, payload == Payload::kOccurrence) << int{type};
  }
  EXPECT_EQ(kSamplesOffset + kMaxSamples * kSampleSize + 4, kBatchSize);
}

}  // namespace
}  // namespace orvelt::test::wire

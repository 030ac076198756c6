/*
 * Copyright 2026 The ORVELT Authors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orvelt_host/protocol.h"

// Expected values were worked out with Python's exact rationals (fractions.Fraction), rounding
// the exact quotient to nearest with halves up, or by hand where a comment says so. Inputs in
// Hz are binary fractions or small integers, so that every product is exact in double
// precision and no expected value sits next to a rounding boundary.

namespace orvelt::host {
namespace {

constexpr uint64_t kAllOnes64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kAllOnes32 = std::numeric_limits<uint32_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Conversions, RateToInterval) {
  const std::vector<std::pair<uint32_t, uint64_t>> cases = {
      {0, kAllOnes64},
      {1, UINT64_C(1024000000000)},
      {2, UINT64_C(512000000000)},
      {3, UINT64_C(341333333333)},  // the nanoapp's single precision gives 341333344256
      {7, UINT64_C(146285714286)},  // ...714285.71 rounds up
      {1024, 1000000000},
      {26624, 38461538},  // ...538.46 rounds down
      {51200, 20000000},
      {1048576, 976563},  // 2^20: exactly 976562.5, half rounds up
      {4294967295, 238},
  };
  for (const auto &[rate, interval] : cases) {
    EXPECT_EQ(rateToIntervalNs(rate), interval) << rate;
  }
}

TEST(Conversions, IntervalToRate) {
  const std::vector<std::pair<uint64_t, uint32_t>> cases = {
      {0, kAllOnes32},
      {238, kAllOnes32},  // 4302521008 does not fit
      {239, 4284518828},  // the nanoapp's single precision gives 4284518912
      {20000000, 51200},
      {38461540, 26624},  // 26623.998..., where the nanoapp truncates to 26623
      {66666667, 15360},
      {1000000000, 1024},
      {1000000001, 1024},
      {UINT64_C(1024000000000), 1},
      {UINT64_C(2048000000000), 1},  // exactly 0.5, half rounds up
      {UINT64_C(2048000000001), 0},
      {kAllOnes64, 0},
  };
  for (const auto &[interval, rate] : cases) {
    EXPECT_EQ(intervalToRate(interval), rate) << interval;
  }
}

// The nanoapp's own figures, single precision and truncated, as its status answers carry them.
TEST(Conversions, NanoappIntervalToRate) {
  const std::vector<std::pair<uint64_t, uint32_t>> cases = {
      {0, kAllOnes32},
      {238, kAllOnes32},
      {239, 4284518912},
      {20000000, 51200},
      {38461540, 26623},
      {66666667, 15360},
      {1000000001, 1024},
      {UINT64_C(1024000000000), 1},
      {UINT64_C(1024000032768), 1},
      {UINT64_C(1024000032769), 0},  // rounds to a single of 1024000098304
      {kAllOnes64, 0},
  };
  for (const auto &[interval, rate] : cases) {
    EXPECT_EQ(nanoappIntervalToRate(interval), rate) << interval;
  }
}

TEST(Conversions, RateAndHz) {
  // rate / 1024 is exact in binary, so these are exact equalities.
  EXPECT_EQ(rateToHz(0), 0.0);
  EXPECT_EQ(rateToHz(1), 0.0009765625);
  EXPECT_EQ(rateToHz(1024), 1.0);
  EXPECT_EQ(rateToHz(51200), 50.0);
  EXPECT_EQ(rateToHz(4294967295), 4194303.9990234375);

  const std::vector<std::pair<double, uint32_t>> cases = {
      {1.0, 1024},
      {50.0, 51200},
      {26.0, 26624},
      {0.5, 512},
      {0.0009765625, 1},    // 1/1024 Hz
      {0.00048828125, 1},   // 1/2048 Hz: 0.5 of a unit, half away from zero
      {0.000244140625, 0},  // 1/4096 Hz: a quarter of a unit
      {0.0025, 3},          // 2.56 units
      {0.0, 0},
      {-1.0, 0},
      {kNaN, 0},
      {4194303.9990234375, kAllOnes32},  // exactly 4294967295 units
      {4194304.0, kAllOnes32},           // 2^32 units: saturated
      {1e300, kAllOnes32},
      {kInf, kAllOnes32},
  };
  for (const auto &[hz, rate] : cases) {
    EXPECT_EQ(hzToRate(hz), rate) << hz;
  }
}

TEST(Conversions, HzAndInterval) {
  const std::vector<std::pair<double, uint64_t>> cases = {
      {1.0, 1000000000},
      {50.0, 20000000},
      {3.0, 333333333},  // 333333333.33
      {1.5, 666666667},  // 666666666.67
      {0.0625, UINT64_C(16000000000)},
      {1e9, 1},
      {2e9, 1},  // exactly 0.5 ns, half away from zero
      {3e9, 0},
      {0.0, kAllOnes64},  // never: the all-ones interval, as rate 0
      {-5.0, kAllOnes64},
      {kNaN, kAllOnes64},
      {1e-11, kAllOnes64},                                      // 1e20 ns is beyond 64 bits
      {std::numeric_limits<double>::denorm_min(), kAllOnes64},  // an infinite quotient
  };
  for (const auto &[hz, interval] : cases) {
    EXPECT_EQ(hzToIntervalNs(hz), interval) << hz;
  }

  EXPECT_EQ(intervalToHz(1000000000), 1.0);
  EXPECT_EQ(intervalToHz(20000000), 50.0);
  EXPECT_EQ(intervalToHz(1), 1e9);
  EXPECT_EQ(intervalToHz(0), kInf);
  // 1e9 / 2^64, the divisor rounded to 2^64 in double precision.
  EXPECT_DOUBLE_EQ(intervalToHz(kAllOnes64), 5.421010862427522e-11);
}

}  // namespace
}  // namespace orvelt::host

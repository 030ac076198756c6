// Copyright 2026 The ORVELT Authors.
#include "orvelt_checks/distribution.h"

#include <algorithm>
#include <cmath>

namespace orvelt::session {

uint64_t Distribution::percentile(double p) const {
  if (count_ == 0) {
    return 0;
  }
  // Nearest rank, counted from 1: p = 50 over 5 values gives ceil(2.5) = 3, and p = 0 still gives
  // rank 1.
  const auto rank = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(p / 100.0 * static_cast<double>(count_))));
  uint64_t seen = 0;
  for (const Bucket &b : buckets_) {
    seen += b.count;
    if (seen >= rank && b.count != 0) {
      // The sum spans two 64-bit halves, so the high one is scaled by 2^64; the answer is the
      // bucket's rounded mean, not necessarily a recorded value.
      const long double sum = static_cast<long double>(b.sumHigh) * 18446744073709551616.0L +
                              static_cast<long double>(b.sumLow);
      return static_cast<uint64_t>(std::llround(sum / static_cast<long double>(b.count)));
    }
  }
  return max_;
}

double ValueStats::stddev() const {
  if (count < 2) {
    return 0.0;
  }
  const auto n = static_cast<double>(count);
  // Sample variance from running sums: 1, 2, 3 give (14 - 36/3) / 2 = 1. Rounding can take nearly
  // equal values just below zero, where sqrt would give NaN.
  return std::sqrt(std::max(0.0, (sumSquares_ - sum_ * sum_ / n) / (n - 1)));
}

}  // namespace orvelt::session

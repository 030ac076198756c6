// Copyright 2026 The ORVELT Authors.
#include "distribution.h"

#include <algorithm>
#include <cmath>

namespace orvelt::session {

namespace {
// Places each value in a bucket whose width doubles with every power of two, and reads percentiles
// back as bucket means. ValueStats keeps running figures without storing values.
constexpr int kSubBits = 7;                  // 128 buckets per power of two
constexpr uint64_t kExact = 1u << kSubBits;  // values below are buckets of their own
}  // namespace

size_t Distribution::bucketOf(uint64_t value) {
  if (value < kExact) {
    return static_cast<size_t>(value);
  }
  const int top = 63 - __builtin_clzll(value);  // >= kSubBits
  const int shift = top - kSubBits;
  // Drops the leading bit and keeps the next seven: 300 has top 8, shift 1 and sub 22, so bucket
  // 278, shared with 301.
  const uint64_t sub = (value >> shift) & (kExact - 1);
  return static_cast<size_t>(kExact + static_cast<uint64_t>(shift) * kExact + sub);
}

void Distribution::add(uint64_t value) {
  const size_t b = bucketOf(value);
  if (b >= buckets_.size()) {
    buckets_.resize(b + 1);
  }
  buckets_[b].count += 1;
  buckets_[b].sum += static_cast<long double>(value);
  count_ += 1;
  max_ = std::max(max_, value);
}

uint64_t Distribution::percentile(double p) const {
  if (count_ == 0) {
    return 0;
  }
  // Rounded up and at least 1: the 50th percentile of 5 values is the third smallest.
  const auto rank = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(p / 100.0 * static_cast<double>(count_))));
  uint64_t seen = 0;
  for (const Bucket &b : buckets_) {
    seen += b.count;
    if (seen >= rank && b.count != 0) {
      return static_cast<uint64_t>(std::llround(b.sum / static_cast<long double>(b.count)));
    }
  }
  return max_;
}

void ValueStats::add(double v) {
  count += 1;
  if (count == 1) {
    min = max = v;
  } else {
    min = std::min(min, v);
    max = std::max(max, v);
  }
  const double delta = v - mean;
  mean += delta / static_cast<double>(count);
  // Uses the mean before and after the update: 2 then 4 gives delta 2, mean 3, m2 2.
  m2 += delta * (v - mean);
}

double ValueStats::stddev() const {
  return count > 1 ? std::sqrt(m2 / static_cast<double>(count - 1)) : 0.0;
}

}  // namespace orvelt::session

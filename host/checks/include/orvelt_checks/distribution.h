// Copyright 2026 The ORVELT Authors.
//
// Distributions of non-negative integers (intervals, latencies in ns) in bounded memory, for
// percentiles over sessions of millions of samples: a log-linear histogram whose buckets
// span at most 1/128 of their values, each keeping the sum of what fell in it. A percentile
// is the mean of its bucket: exact when the values in it are equal, within 0.8% otherwise.
#ifndef ORVELT_SESSION_DISTRIBUTION_H_
#define ORVELT_SESSION_DISTRIBUTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvelt::session {

class Distribution {
 public:
  //! Inline: it runs for every sample, twice.
  void add(uint64_t value) {
    const size_t b = bucketOf(value);
    if (b >= buckets_.size()) {
      buckets_.resize(b + 1);
    }
    Bucket &bucket = buckets_[b];
    bucket.count += 1;
    bucket.sumLow += value;
    bucket.sumHigh += bucket.sumLow < value ? 1 : 0;  // the carry: the sum is exact
    count_ += 1;
    max_ = value > max_ ? value : max_;
  }
  uint64_t count() const { return count_; }
  uint64_t max() const { return max_; }
  //! The value at or below which p percent of the values lie; 0 when there are none.
  uint64_t percentile(double p) const;

 private:
  static constexpr int kSubBits = 7;                           // 128 buckets per power of two
  static constexpr uint64_t kExact = uint64_t{1} << kSubBits;  // below: a bucket each

  static size_t bucketOf(uint64_t value) {
    if (value < kExact) {
      return static_cast<size_t>(value);
    }
    const int top = 63 - __builtin_clzll(value);  // >= kSubBits
    const int shift = top - kSubBits;
    const uint64_t sub = (value >> shift) & (kExact - 1);
    return static_cast<size_t>(kExact + static_cast<uint64_t>(shift) * kExact + sub);
  }

  struct Bucket {
    uint64_t count = 0;
    uint64_t sumLow = 0;  // the sum of the values in it, in two words
    uint64_t sumHigh = 0;
  };
  std::vector<Bucket> buckets_;  // grown to the largest bucket used
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

//! Mean, standard deviation, smallest and largest of one value, kept as they come: running sums
//! of the values' offsets from the first value (which keeps the sums small, so the variance
//! loses nothing to cancellation), and min and max without branches.
struct ValueStats {
  uint64_t count = 0;
  double min = 0;
  double max = 0;
  void add(double v) {  // inline, as it runs for every value of every sample
    if (count == 0) {
      shift_ = min = max = v;
    }
    count += 1;
    min = v < min ? v : min;
    max = v > max ? v : max;
    const double d = v - shift_;
    sum_ += d;
    sumSquares_ += d * d;
  }
  double mean() const { return count == 0 ? 0.0 : shift_ + sum_ / static_cast<double>(count); }
  double stddev() const;

 private:
  double shift_ = 0;
  double sum_ = 0;
  double sumSquares_ = 0;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_DISTRIBUTION_H_

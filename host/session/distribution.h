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
  void add(uint64_t value);
  uint64_t count() const { return count_; }
  uint64_t max() const { return max_; }
  //! The value at or below which p percent of the values lie; 0 when there are none.
  uint64_t percentile(double p) const;

 private:
  static size_t bucketOf(uint64_t value);

  struct Bucket {
    uint64_t count = 0;
    long double sum = 0;
  };
  std::vector<Bucket> buckets_;  // grown to the largest bucket used
  uint64_t count_ = 0;
  uint64_t max_ = 0;
};

//! Mean, standard deviation, smallest and largest of one value, kept as they come (Welford).
struct ValueStats {
  uint64_t count = 0;
  double mean = 0;
  double m2 = 0;  // sum of squared deviations from the mean
  double min = 0;
  double max = 0;
  void add(double v);
  double stddev() const;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_DISTRIBUTION_H_

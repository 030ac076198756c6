// Copyright 2026 The ORVELT Authors.
//
// The checks' limits in integer arithmetic. Tmax = T / 0.9 and the rules' factors (2.5 Tmax,
// 2 Tmax, 1.8 T, 0.1 L) are exact once every duration is scaled by 90 (or by 9), so a limit is
// never rounded before a comparison: a verdict flips exactly where its rule says. Products
// saturate at the 64-bit range, far beyond any duration a session can run.
#ifndef ORVELT_SESSION_CHECK_LIMITS_H_
#define ORVELT_SESSION_CHECK_LIMITS_H_

#include <algorithm>
#include <cstdint>
#include <limits>

#include "orvelt_checks/checks.h"

namespace orvelt::session::limits {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kSecond = 1000000000;

inline int64_t clampNs(uint64_t v) { return v > static_cast<uint64_t>(kMax) ? kMax : int64_t(v); }

//! a x k, saturating.
inline int64_t mul(int64_t a, int64_t k) {
  int64_t out = 0;
  return __builtin_mul_overflow(a, k, &out) ? ((a < 0) != (k < 0) ? kMin : kMax) : out;
}
//! a + b, saturating.
inline int64_t add(int64_t a, int64_t b) {
  int64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? (b < 0 ? kMin : kMax) : out;
}

//! 90 L' with L' = min(L, fifo depth x Tmax); L alone when the depth is not known.
inline int64_t fifoLatency90(const SegmentConfig &c) {
  const int64_t l = mul(clampNs(c.latencyNs), 90);
  return c.fifoDepth == 0 ? l : std::min(l, mul(mul(c.fifoDepth, clampNs(c.intervalNs)), 100));
}

//! 90 (L' + 2.5 Tmax): how much older than its receipt a sample may be (clock-source).
inline int64_t clockBound90(const SegmentConfig &c) {
  return add(fifoLatency90(c), mul(clampNs(c.intervalNs), 250));
}

//! 90 (1 s + 0.1 L' + L' + 2.5 Tmax): the same with the synchronisation allowance.
inline int64_t syncBound90(const SegmentConfig &c) {
  return add(add(kSecond * 90, fifoLatency90(c) / 10), clockBound90(c));
}

//! The platform's synchronisation bound, scaled by 90: for a sensor that reports at an interval
//! the same; for one that does not, Tmax is INT32_MAX microseconds (2.5 Tmax scaled by 90 is
//! 225 x INT32_MAX us), and L' has no fifo to bound it.
inline int64_t platformSyncBound90(const SegmentConfig &c) {
  if (c.reporting == Reporting::kContinuous) {
    return syncBound90(c);
  }
  const int64_t tmax225 = mul(int64_t{2147483647} * 1000, 225);
  const int64_t l90 = mul(clampNs(c.latencyNs), 90);
  return add(add(add(kSecond * 90, l90 / 10), l90), tmax225);
}

//! 9 (400 ms + 2 Tmax): the first sample's deadline after the configuration.
inline int64_t firstSampleBound9(const SegmentConfig &c) {
  return add(kSecond * 36 / 10, mul(clampNs(c.intervalNs), 20));
}

//! A step longer than 1.8 T is a gap: 5 step > 9 T.
inline bool isGap(uint64_t stepNs, uint64_t intervalNs) {
  return mul(clampNs(stepNs), 5) > mul(clampNs(intervalNs), 9);
}

//! A scaled duration back in ns, for messages.
inline double nsOf(int64_t scaled, int scale) {
  return static_cast<double>(scaled) / static_cast<double>(scale);
}

}  // namespace orvelt::session::limits

#endif  // ORVELT_SESSION_CHECK_LIMITS_H_

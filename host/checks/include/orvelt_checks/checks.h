// Copyright 2026 The ORVELT Authors.
//
// The stream checks: named verdicts on what one sensor delivered while one configuration was
// in force (a segment), judged by a profile's rules. They see only what the host received
// (each sample's time, its receive time, its values, and the batch headers), never the link,
// so the same checks judge a live session, a device and a recording read back.
//
// Exactness. Every limit is compared in integer nanoseconds (scaled so that the rules' factors
// of 0.9, 2.5 and 1.8 stay exact) or, for values, in double precision without rounding the
// limit first; the interval spread uses the exact spacings, not a histogram.
#ifndef ORVELT_SESSION_CHECKS_H_
#define ORVELT_SESSION_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelt::session {

//! How a sensor reports: at an interval, on a change, or once per request.
enum class Reporting { kContinuous, kOnChange, kOneShot };

//! The configuration a segment was judged against.
struct SegmentConfig {
  uint8_t sensorType = 0;
  std::string sensor;  //!< the session's name for the type
  int index = 0;       //!< the sensor's segments count from 0
  Reporting reporting = Reporting::kContinuous;
  uint64_t startNs = 0;     //!< when the configuration was accepted
  uint64_t intervalNs = 0;  //!< T: the requested interval clamped to the sensor's range
  uint64_t latencyNs = 0;   //!< L: the requested latency (a default latency counts as 0)
  uint32_t fifoDepth = 0;   //!< samples the sensor's fifo holds; 0 when not known
};

//! One sample as the host received it. values holds axes values (none for an occurrence).
struct ReceivedSample {
  uint64_t timeNs = 0;
  uint64_t receiveNs = 0;
  float values[3] = {0, 0, 0};
};

//! A batch's header as the host received it.
struct ReceivedBatch {
  uint64_t receiveNs = 0;
  uint64_t firstSampleNs = 0;
  uint32_t samplesLen = 0;
  bool occurrence = false;
  bool deltasPositive = true;  //!< every delta after the first is above 0
};

//! What the checks keep of a segment as it arrives: running figures, plus each spacing
//! between consecutive samples (4 bytes a sample) for the spread's exact percentiles, which
//! close() reduces to the two it needs.
class SegmentStream {
 public:
  explicit SegmentStream(SegmentConfig config);

  //! Samples belong to the batch given last; axes is 3, 1 or 0 (an occurrence).
  void batch(const ReceivedBatch &batch);
  void sample(const ReceivedSample &sample, int axes);
  //! Forwarding was off for a while: the step across it is no spacing, and too few samples
  //! for the segment's length are no longer the sensor's fault.
  void pause();
  //! The segment ended at endNs (another configuration, a release, the session's end). Open
  //! segments are judged up to the time they are judged at.
  void close(uint64_t endNs);

  const SegmentConfig &config() const { return config_; }
  bool closed() const { return closed_; }
  uint64_t endNs() const { return endNs_; }
  uint64_t samples() const { return count_; }

  //! The figures the checks judge, as of now (an open segment's spread computed on the spot).
  struct Figures {
    uint64_t samples = 0;
    uint64_t batches = 0;
    int axes = 0;
    bool paused = false;
    uint64_t firstTimeNs = 0;
    uint64_t steps = 0;         //!< forward steps between consecutive samples, none across a pause
    uint64_t stepSumNs = 0;     //!< their total length
    uint64_t gaps = 0;          //!< steps longer than 1.8 T, after the first sample's
    uint64_t gapSteps = 0;      //!< steps judged for gaps
    uint64_t worstGapNs = 0;    //!< the longest of them
    uint64_t disorder = 0;      //!< samples not after the largest time before them
    uint64_t spreadLowNs = 0;   //!< 2.5th percentile of the spacings (nearest rank)
    uint64_t spreadHighNs = 0;  //!< 97.5th percentile of the spacings
    // Latency (receive time - sample time, signed) against the two bounds, and the future.
    uint64_t future = 0;  //!< samples stamped after their receipt
    uint64_t futureWorstNs = 0;
    int64_t latencyMaxNs = INT64_MIN;
    uint64_t syncLate = 0;   //!< older than the synchronisation bound
    uint64_t clockLate = 0;  //!< older than the clock-source bound
    // Batch headers.
    uint64_t badHeaders = 0;
    std::string firstBadHeader;
    // Values: per axis and the three-axis norm, over the segment; pressure's first 2 s.
    struct Moments {
      uint64_t count = 0;
      double mean = 0;
      double m2 = 0;
      void add(double v) {  // Welford; inline, as it runs five times a sample
        count += 1;
        const double delta = v - mean;
        mean += delta / static_cast<double>(count);
        m2 += delta * (v - mean);
      }
      double sd() const;  //!< the sample standard deviation (n - 1)
    };
    Moments axis[3];
    Moments norm;
    Moments early;  //!< the first value's first 2 s of samples
    Moments later;  //!< the first value after those
  };
  Figures figures() const;

 private:
  SegmentConfig config_;
  int64_t clockBound90_;  // the latency bounds of the configuration, worked out once
  int64_t syncBound90_;
  bool closed_ = false;
  uint64_t endNs_ = 0;
  uint64_t count_ = 0;
  bool haveLast_ = false;  // a sample since the last pause
  uint64_t largestNs_ = 0;
  Figures f_;
  //! Until close(); reordered in place by figures(), as a percentile needs no order.
  mutable std::vector<uint32_t> spacings_;
};

//! The checks a profile can make.
enum class CheckId {
  kFrequency,
  kJitter,
  kEventGap,
  kOrdering,
  kTimestampSync,
  kClockSource,
  kEventCount,
  kFirstSample,
  kMagnitude,
  kMean,
  kStdDev,
  kInitialValue,
  kBatchHeader,
};
const char *checkName(CheckId id);

//! A named set of checks and how strictly they judge.
struct Profile {
  const char *name;
  const char *about;
  std::vector<CheckId> checks;
  bool hifi = false;  //!< jitter enforced, the high-fidelity noise limits
};
//! The profiles by name: standard (the default), cts, cts-hifi, none.
const std::vector<Profile> &profiles();
const Profile *findProfile(std::string_view name);
const Profile &defaultProfile();

//! One check's verdict on one segment.
struct Verdict {
  enum class Outcome { kPassed, kFailed, kNotJudged };
  std::string sensor;
  uint8_t sensorType = 0;
  int segment = 0;
  std::string check;
  std::string profile;
  Outcome outcome = Outcome::kNotJudged;
  bool enforced = true;  //!< false: reported only, a failure does not count
  double value = 0;      //!< what was found, in the limit's unit
  double limit = 0;
  std::string unit;    //!< of value and limit: ms, Hz, m/s^2, ...
  uint64_t count = 0;  //!< how many samples, steps or batches the verdict is about
  std::string detail;  //!< in words: what was found against what limit, or why not judged

  bool passed() const { return outcome == Outcome::kPassed; }
  //! Counts as a failure of the session: failed and enforced.
  bool failing() const { return outcome == Outcome::kFailed && enforced; }
};

//! Every check of the profile that applies to the segment's sensor and configuration, in the
//! profile's order. A segment that is not sampling (interval 0) gets none.
std::vector<Verdict> judge(const Profile &profile, const SegmentStream &segment, uint64_t nowNs);

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_CHECKS_H_

// Copyright 2026 The ORVELT Authors.
//
// One sensor's stream as the host received it, in configuration segments: the one model that
// the checks judge and the summary, the outputs and the bindings read. Each rule lives here
// once: a gap is a step longer than 1.8 T; a sample is out of order when it is not after every
// sample before it in its segment; latency is receive time minus sample time, a sample stamped
// after its receipt counted apart; the rate is the segment's steps over their total length;
// one set of value statistics. Times and limits are integer nanoseconds, and each limit is
// worked out once a segment.
#ifndef ORVELT_CHECKS_STREAM_H_
#define ORVELT_CHECKS_STREAM_H_

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_checks/value_counts.h"
#include "orvelt_noise/allan.h"

namespace orvelt::session {

//! How a sensor reports: at an interval, on a change, or once per request.
enum class Reporting { kContinuous, kOnChange, kOneShot };

//! The configuration a segment is judged against.
struct SegmentConfig {
  uint8_t sensorType = 0;
  std::string sensor;  //!< the session's name for the type
  int index = 0;       //!< the sensor's judged segments count from 0; -1: not judged
  Reporting reporting = Reporting::kContinuous;
  uint64_t startNs = 0;     //!< when the configuration was accepted
  uint64_t intervalNs = 0;  //!< T: the requested interval clamped to the sensor's range; 0: none
  uint64_t latencyNs = 0;   //!< L: the requested latency (a default latency counts as 0)
  uint32_t fifoDepth = 0;   //!< samples the sensor's fifo holds; 0 when not known
};

//! A batch's header as the host received it.
struct ReceivedBatch {
  uint64_t receiveNs = 0;
  uint64_t firstSampleNs = 0;
  uint32_t samplesLen = 0;
  bool occurrence = false;
  bool deltasPositive = true;  //!< every delta after the first is above 0
};

//! One batch's samples: times (corrected onto the host's clock) and, unless an occurrence
//! (axes 0), their values, samples[i].x, .y, .z as axes says (3 or 1).
struct ReceivedSamples {
  const uint64_t *timesNs = nullptr;
  const vrx_sens_sample_s_v01 *values = nullptr;
  size_t count = 0;
  int axes = 0;
};

//! A distribution's middle, its 95th percentile and its largest value, of count values.
struct Percentiles {
  uint64_t p50 = 0;
  uint64_t p95 = 0;
  uint64_t max = 0;
  uint64_t count = 0;
};

//! Mean, standard deviation, smallest and largest of one value, kept as they come: running
//! sums of the values' offsets from the first value (which keeps the sums small, so the
//! variance loses nothing to cancellation), no division a value.
struct ValueStats {
  uint64_t count = 0;      //!< the finite values, which the figures are of
  uint64_t nonFinite = 0;  //!< NaN or infinite values: counted apart, and no figure holds
  double min = 0;
  double max = 0;
  void add(double v) {  // inline, as it runs for every value of every sample
    if (!std::isfinite(v)) {
      nonFinite += 1;
      return;
    }
    if (count == 0) {
      shift_ = min = max = v;
    }
    count += 1;
    min = v < min ? v : min;
    max = v > max ? v : max;
    const double d = v - shift_;
    sum_ += d;
    squares_ += d * d;
  }
  double mean() const { return count == 0 ? 0.0 : shift_ + sum_ / static_cast<double>(count); }
  double sd() const;  //!< the sample standard deviation (n - 1); 0 below two values
  //! Another's values taken in as if added here.
  void merge(const ValueStats &other);
  //! For a loop that sums a run of values in registers: the shift its offsets are from (the
  //! first value ever, given here if none came yet), then the run's sums added at once.
  double shiftFor(double firstValue) {
    if (count == 0) {
      shift_ = min = max = firstValue;
    }
    return shift_;
  }
  void addRun(uint64_t n, double lowest, double highest, double sum, double squares) {
    count += n;
    min = lowest < min ? lowest : min;
    max = highest > max ? highest : max;
    sum_ += sum;
    squares_ += squares;
  }

 private:
  double shift_ = 0;
  double sum_ = 0;
  double squares_ = 0;
};

//! A mean alone (of the norm, of a span of the first value), summed as ValueStats does.
struct MeanStats {
  uint64_t count = 0;      //!< the finite values, which the mean is of
  uint64_t nonFinite = 0;  //!< NaN or infinite values: counted apart
  double mean() const { return count == 0 ? 0.0 : shift_ + sum_ / static_cast<double>(count); }
  double shiftFor(double firstValue) {
    if (count == 0) {
      shift_ = firstValue;
    }
    return shift_;
  }
  void addRun(uint64_t n, double sum) {
    count += n;
    sum_ += sum;
  }
  void add(double v) {
    if (!std::isfinite(v)) {
      nonFinite += 1;
      return;
    }
    addRun(1, v - shiftFor(v));
  }

 private:
  double shift_ = 0;
  double sum_ = 0;
};

//! What a segment's samples showed: what the checks judge, and the summary reads.
struct SegmentFigures {
  uint64_t samples = 0;
  uint64_t batches = 0;
  int axes = 0;
  bool paused = false;  //!< forwarding was off during the segment
  //! The spans with forwarding on, each from the configuration or forwarding back on to
  //! forwarding off (endNs 0: still on), with the samples that came in it; a pause whose time
  //! the host did not see (readings suppressed unseen) leaves them unknown.
  struct Span {
    uint64_t startNs = 0;
    uint64_t endNs = 0;
    uint64_t samples = 0;
  };
  std::vector<Span> spans;
  bool spansKnown = true;
  uint64_t firstTimeNs = 0;
  // The time line.
  uint64_t steps = 0;       //!< forward steps between consecutive samples, none across a pause
  uint64_t stepSumNs = 0;   //!< their total length
  uint64_t gaps = 0;        //!< steps longer than 1.8 T, after the first sample's (continuous)
  uint64_t gapSteps = 0;    //!< steps judged for gaps
  uint64_t worstGapNs = 0;  //!< the longest of them
  uint64_t disorder = 0;    //!< samples not after the largest time before them
  uint64_t regress = 0;     //!< samples before the largest time before them (equal is fine)
  // The platform's event gaps: steps between consecutive samples in whole microseconds, the
  // first sample's step not judged, a gap a step over 1.8 T (T in whole microseconds too).
  uint64_t gapsUs = 0;
  uint64_t gapStepsUs = 0;
  uint64_t worstGapUs = 0;
  //! The platform's jitter range: of the n spacings sorted, the one at index (int)(0.975 n - 1)
  //! minus the one at n - (int)(0.975 n); 0 below the two it needs.
  uint64_t platformSpreadLowNs = 0;
  uint64_t platformSpreadHighNs = 0;
  uint64_t spreadLowNs = 0;   //!< 2.5th percentile of the spacings (nearest rank)
  uint64_t spreadHighNs = 0;  //!< 97.5th percentile of the spacings
  Percentiles jitterNs;       //!< |spacing - T|, of the same spacings
  // Latency: receive time - sample time, signed; the future apart.
  uint64_t future = 0;  //!< samples stamped after their receipt
  uint64_t futureWorstNs = 0;
  int64_t latencyMaxNs = INT64_MIN;
  uint64_t syncLate = 0;  //!< older than the synchronisation bound
  //! Older than the platform's synchronisation bound, which for a sensor that does not report
  //! at an interval takes Tmax as INT32_MAX microseconds.
  uint64_t platformSyncLate = 0;
  uint64_t clockLate = 0;  //!< older than the clock-source bound
  Percentiles latencyNs;   //!< of the samples not in the future
  // Batch headers.
  uint64_t badHeaders = 0;
  std::string firstBadHeader;
  // Values: per axis and the three-axis norm's mean; the first value's first 2 s and after.
  ValueStats axis[3];
  MeanStats norm;
  MeanStats early;
  MeanStats later;
  MeanStats atTwoSeconds;  //!< of later, those exactly 2 s after the first sample
  //! Each value's noise (the Allan deviation's figures) over the segment's first
  //! kNoiseSamples samples of a sensor sampling at an interval; unknown for the others.
  noise::NoiseFigures noise[3];
};

//! The samples a segment keeps for its noise figures: at 400 Hz five and a half minutes, whose
//! Allan deviation reaches 33 s; 512 KiB a value.
constexpr size_t kNoiseSamples = 131072;

//! One configuration's span of a sensor's stream. Closed, it keeps its figures alone.
class Segment {
 public:
  explicit Segment(SegmentConfig config, size_t countsCap = ValueCounts::kDefaultCap);

  //! One batch: its header and its samples. Out of line once a batch, the loop inside.
  void batch(const ReceivedBatch &header, const ReceivedSamples &samples);
  //! Forwarding went off at atNs (0: at a time the host did not see): the step across the
  //! pause is no spacing; the span up to it is judged on its own, and a silence at its end
  //! longer than 1.8 T + L' is a gap (and a step of the rate) as any other.
  void pause(uint64_t atNs = 0);
  //! Forwarding came back on at atNs: a new span.
  void resume(uint64_t atNs);
  //! The segment ended at endNs (another configuration, a release, the session's end).
  void close(uint64_t endNs);

  const SegmentConfig &config() const { return config_; }
  bool closed() const { return closed_; }
  uint64_t endNs() const { return endNs_; }
  uint64_t samples() const { return f_.samples; }
  //! As of now (an open segment's percentiles found on the spot).
  SegmentFigures figures() const;
  //! The figures kept as the samples come: all but an open segment's percentiles.
  const SegmentFigures &running() const { return f_; }

 private:
  void percentilesInto(SegmentFigures *f) const;
  void noiseInto(SegmentFigures *f) const;
  void values(const ReceivedSamples &samples);  // a batch's values into the statistics

  SegmentConfig config_;
  // Limits of the configuration, worked out once: above each, a sample or step is judged.
  uint64_t gapAboveNs_;           // a step longer is a gap (5 step > 9 T)
  uint64_t clockAboveNs_;         // a latency longer fails clock-source (90 latency > 90 bound)
  uint64_t syncAboveNs_;          // and timestamp-sync
  uint64_t platformSyncAboveNs_;  // and the platform's timestamp-sync
  uint64_t intervalUs_;           // T in whole microseconds
  uint64_t previousNs_ = 0;       // the sample before, as it came
  uint64_t previousBatchNs_ = 0;  // the batch before's first sample, for a stale header
  bool judgeGaps_;
  bool closed_ = false;
  uint64_t endNs_ = 0;
  bool haveLast_ = false;       // a sample since the last pause
  uint64_t lastReceiveNs_ = 0;  // when the last batch with samples came
  uint64_t largestNs_ = 0;
  SegmentFigures f_;
  ValueCounts spacings_;  // until close()
  ValueCounts latencies_;
  // The values kept for the noise figures, until close(); shared by copies of the segment.
  std::shared_ptr<std::vector<float>> noiseValues_[3];
};

//! What the summary shows of one sensor's stream: every figure read from its segments.
struct AxisStats {
  uint64_t count = 0;      //!< finite values; mean, sd, min and max are theirs
  uint64_t nonFinite = 0;  //!< NaN or infinite values, which fail every value expect
  double mean = 0;
  double stddev = 0;
  double min = 0;
  double max = 0;
};
struct StreamFigures {
  uint64_t received = 0;  //!< samples in the batches the host received; one per occurrence
  uint64_t batches = 0;
  uint64_t gaps = 0;      //!< event-gap's: steps longer than 1.8 T, summed over the segments
  uint64_t overlaps = 0;  //!< ordering's: samples not after every one before, over the segments
  // Of the last configuration accepted (its segment):
  double requestedHz = 0;           //!< of that configuration; 0 for none
  double inForceHz = 0;             //!< the rate of the interval in force then
  double measuredHz = 0;            //!< frequency's: steps over their length; 0 below two samples
  uint64_t intervalNs = 0;          //!< the interval in force; 0 when not sampling
  uint64_t requestedLatencyNs = 0;  //!< the latency asked for
  Percentiles jitterNs;             //!< |spacing - interval in force|
  Percentiles latencyNs;            //!< receive time - sample time, of samples not in the future
  uint64_t future = 0;              //!< samples stamped after their receipt: a negative latency
  uint64_t futureMaxNs = 0;         //!< how far after it at most
  // Over the session:
  int axes = 0;          //!< values per sample: 3, 1 (pressure, proximity), 0 (occurrences)
  AxisStats values[3];   //!< x, y, z; only values[0] for one-value sensors
  uint64_t changes = 0;  //!< samples whose values differ from the sample before
  //! Each value's noise, of the last configuration (SegmentFigures::noise).
  noise::NoiseFigures noise[3];
};

//! One sensor's stream: its segments, one per accepted configuration, and the samples that
//! came while none was open (before the first, after a release) in segments not judged.
class SensorStream {
 public:
  explicit SensorStream(size_t countsCap = ValueCounts::kDefaultCap) : countsCap_(countsCap) {}

  //! The sensor, for the segments that open without a configuration.
  void identify(uint8_t type, const std::string &name, Reporting reporting);
  //! How a configuration was accepted, beyond the segment's own configuration.
  struct Accepted {
    double requestedHz = 0;
    double inForceHz = 0;
    uint64_t requestedLatencyNs = 0;  //!< as asked (a default latency as it is)
    bool judged = true;               //!< the checks judge the segment (config.index is set)
    bool done = false;                //!< a release: no segment opens
    bool forwarding = true;           //!< false: the segment opens paused
  };
  //! A configuration accepted at config.startNs: the open segment ends there.
  void configure(SegmentConfig config, const Accepted &accepted);
  //! The open segment ends (the sensor released) at endNs.
  void close(uint64_t endNs);
  //! Forwarding stopped for a while: no step is judged across it.
  void pause(uint64_t atNs = 0);
  void resume(uint64_t atNs);
  //! A batch the host received. While no segment is open one opens, not judged.
  void batch(const ReceivedBatch &header, const ReceivedSamples &samples);

  const std::vector<Segment> &segments() const { return segments_; }
  StreamFigures figures() const;

 private:
  size_t countsCap_;
  SegmentConfig loose_;  // the sensor, for segments without a configuration
  std::vector<Segment> segments_;
  int judged_ = 0;          // judged segments so far
  long open_ = -1;          // the segment samples go to; -1 for none
  long configured_ = -1;    // the last configuration's segment
  bool sampling_ = false;   // since the last configuration, not released
  double requestedHz_ = 0;  // of the last configuration
  double inForceHz_ = 0;
  uint64_t intervalNs_ = 0;
  uint64_t latencyNs_ = 0;
  // Over the session.
  uint64_t received_ = 0;
  uint64_t batches_ = 0;
  int axes_ = 0;
  uint64_t changes_ = 0;
  bool haveValue_ = false;
  float lastValue_[3] = {0, 0, 0};
};

}  // namespace orvelt::session

#endif  // ORVELT_CHECKS_STREAM_H_

// Copyright 2026 The ORVELT Authors.
//
// A sensor's noise as a sensor engineer reads it: the overlapping Allan deviation of a value
// sampled at a fixed interval, over averaging times from one sample to a tenth of the run (by
// octaves), and what its slopes say: the white noise density (the -1/2 slope: velocity or
// angle random walk), the bias instability (the curve's minimum) and the rate random walk (the
// +1/2 slope at the long end, where the run is long enough to show it), in the units a data
// sheet gives them.
//
// Densities are one-sided, as data sheets state them: white noise of density n per root hertz
// sampled at f has an sd of n sqrt(f / 2), and an Allan deviation of n / sqrt(2 tau).
#ifndef ORVELT_NOISE_ALLAN_H_
#define ORVELT_NOISE_ALLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvelt::noise {

//! One averaging time of the curve.
struct AllanPoint {
  uint64_t m = 0;    //!< samples averaged
  double tauS = 0;   //!< m times the sample interval
  double adev = 0;   //!< in the value's unit
  double edf = 0;    //!< equivalent degrees of freedom, for white noise
  double low95 = 0;  //!< the 95% confidence interval of adev, for white noise
  double high95 = 0;
};

//! The overlapping Allan deviation of values[0..n) sampled every tau0S seconds, at m = 1, 2,
//! 4, ... while m <= n / 10; no point below 20 values.
std::vector<AllanPoint> allanDeviation(const float *values, size_t n, double tau0S);
std::vector<AllanPoint> allanDeviation(const double *values, size_t n, double tau0S);

//! The equivalent degrees of freedom of the overlapping estimator at m of n values, for
//! white noise of the value (the -1/2 slope): (3(n-1)/2m - 2(n-2)/n) 4m^2/(4m^2+5).
double whiteNoiseEdf(size_t n, uint64_t m);

//! What the curve says, in the value's unit.
struct NoiseFigures {
  //! A curve of at least two points that are not all 0 (a constant value shows no noise);
  //! with a value that is no number, known with NaN figures.
  bool known = false;
  size_t samples = 0;          //!< values the curve was worked out from
  double intervalS = 0;        //!< their sample interval
  double density = 0;          //!< white noise density, per root hertz: adev sqrt(2 tau), -1/2 part
  double whiteSlope = 0;       //!< the log-log slope over the points the density is read from
  double biasInstability = 0;  //!< the curve's minimum
  double biasInstabilityTauS = 0;  //!< where it lies
  //! The minimum is the last point: the curve still falls, so it is an upper bound.
  bool biasInstabilityAtEnd = false;
  bool rateRandomWalkKnown = false;  //!< the long end rises at about +1/2
  double rateRandomWalk = 0;         //!< K: adev sqrt(3 / tau) there, per root second
  double longSlope = 0;              //!< the log-log slope over the curve's last points
};

//! The figures of a curve worked out from `samples` values at `intervalS`.
NoiseFigures characterise(const std::vector<AllanPoint> &curve, size_t samples, double intervalS);

//! How a data sheet gives a sensor type's figures: the units and the factors from the value's
//! own unit (m/s^2, rad/s, uT, hPa). A type with none (proximity, occurrences) has empty names.
struct DataSheetUnits {
  std::string density;      //!< "ug/sqrt(Hz)", "deg/s/sqrt(Hz)", ...
  double densityScale = 1;  //!< from the value's unit per root hertz
  std::string instability;  //!< "ug", "deg/h", ...
  double instabilityScale = 1;
  std::string randomWalk;  //!< "ug/sqrt(s)", "deg/s/sqrt(s)"...
  double randomWalkScale = 1;
};
DataSheetUnits dataSheetUnits(uint8_t sensorType);

}  // namespace orvelt::noise

#endif  // ORVELT_NOISE_ALLAN_H_

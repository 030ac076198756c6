// Copyright 2026 The ORVELT Authors.
//
// The overlapping Allan deviation and what its slopes say (allan.h).
#include "orvelt_noise/allan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvelt_protocol/forwarded_types.h"

namespace orvelt::noise {
namespace {

//! Below this many values there is no curve.
constexpr size_t kFewestValues = 20;
//! The longest averaging time is this share of the run.
constexpr uint64_t kRunShare = 10;
//! The two-sided 95% point of the normal distribution.
constexpr double kZ95 = 1.959964;

// The p-quantile of chi-square with nu degrees of freedom, by Wilson and Hilferty's cube:
// within a few parts in a thousand from nu = 3 on, which a confidence interval can spare.
double chiSquareQuantile(double nu, double z) {
  const double a = 2.0 / (9.0 * nu);
  const double c = 1.0 - a + z * std::sqrt(a);
  return nu * c * c * c;
}

template <typename T>
std::vector<AllanPoint> overlapping(const T *values, size_t n, double tau0S) {
  std::vector<AllanPoint> curve;
  if (n < kFewestValues || !(tau0S > 0)) {
    return curve;
  }
  // Prefix sums of the values less the first, which keeps them small: each average over m
  // values is a difference of two sums.
  std::vector<double> sum(n + 1, 0.0);
  const double shift = static_cast<double>(values[0]);
  for (size_t i = 0; i < n; ++i) {
    sum[i + 1] = sum[i] + (static_cast<double>(values[i]) - shift);
  }
  for (uint64_t m = 1; m * kRunShare <= n; m *= 2) {
    const size_t terms = n - 2 * m + 1;
    double squares = 0;
    for (size_t i = 0; i < terms; ++i) {
      const double d = sum[i + 2 * m] - 2 * sum[i + m] + sum[i];
      squares += d * d;
    }
    const double md = static_cast<double>(m);
    const double avar = squares / (2.0 * md * md * static_cast<double>(terms));
    AllanPoint p;
    p.m = m;
    p.tauS = md * tau0S;
    p.adev = std::sqrt(avar);
    p.edf = whiteNoiseEdf(n, m);
    const double nu = std::max(p.edf, 1.0);
    p.low95 = p.adev * std::sqrt(nu / chiSquareQuantile(nu, kZ95));
    p.high95 = p.adev * std::sqrt(nu / chiSquareQuantile(nu, -kZ95));
    curve.push_back(p);
  }
  return curve;
}

double slope(const AllanPoint &a, const AllanPoint &b) {
  return std::log(b.adev / a.adev) / std::log(b.tauS / a.tauS);
}

// The least-squares slope of log adev over log tau of points [first, last].
double fittedSlope(const std::vector<AllanPoint> &curve, size_t first, size_t last) {
  if (last <= first) {
    return 0;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double count = static_cast<double>(last - first + 1);
  for (size_t k = first; k <= last; ++k) {
    const double x = std::log(curve[k].tauS);
    const double y = std::log(curve[k].adev);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

}  // namespace

std::vector<AllanPoint> allanDeviation(const float *values, size_t n, double tau0S) {
  return overlapping(values, n, tau0S);
}
std::vector<AllanPoint> allanDeviation(const double *values, size_t n, double tau0S) {
  return overlapping(values, n, tau0S);
}

double whiteNoiseEdf(size_t n, uint64_t m) {
  const double nd = static_cast<double>(n);
  const double md = static_cast<double>(m);
  return (3.0 * (nd - 1.0) / (2.0 * md) - 2.0 * (nd - 2.0) / nd) * 4.0 * md * md /
         (4.0 * md * md + 5.0);
}

NoiseFigures characterise(const std::vector<AllanPoint> &curve, size_t samples, double intervalS) {
  NoiseFigures f;
  f.samples = samples;
  f.intervalS = intervalS;
  if (curve.size() < 2 || curve.front().adev <= 0) {
    return f;
  }
  for (const AllanPoint &p : curve) {
    if (std::isnan(p.adev) || std::isinf(p.adev)) {
      // A value that is no number: figures that are none, which no limit passes.
      f.known = true;
      f.density = f.biasInstability = std::numeric_limits<double>::quiet_NaN();
      return f;
    }
    if (!(p.adev > 0)) {
      return f;  // a constant stretch: no noise to read
    }
  }
  f.known = true;
  // The white part: from the first point while the curve falls at about -1/2 (at most four
  // points, the ones with the most degrees of freedom); the density is their mean on the
  // -1/2 line, read at 1/2 s, where adev sqrt(2 tau) is the one-sided density.
  size_t last = 0;
  while (last + 1 < curve.size() && last < 3) {
    const double s = slope(curve[last], curve[last + 1]);
    if (s > -0.25 || s < -0.75) {
      break;
    }
    ++last;
  }
  double logDensity = 0;
  for (size_t k = 0; k <= last; ++k) {
    logDensity += std::log(curve[k].adev * std::sqrt(2.0 * curve[k].tauS));
  }
  f.density = std::exp(logDensity / static_cast<double>(last + 1));
  f.whiteSlope = last > 0 ? fittedSlope(curve, 0, last) : slope(curve[0], curve[1]);
  const auto lowest =
      std::min_element(curve.begin(), curve.end(),
                       [](const AllanPoint &a, const AllanPoint &b) { return a.adev < b.adev; });
  f.biasInstability = lowest->adev;
  f.biasInstabilityTauS = lowest->tauS;
  f.biasInstabilityAtEnd = lowest + 1 == curve.end();
  // The long end: the last three points past the minimum, rising at about +1/2.
  const size_t end = curve.size() - 1;
  const size_t from = end >= 2 ? end - 2 : 0;
  f.longSlope = fittedSlope(curve, from, end);
  const size_t minimum = static_cast<size_t>(lowest - curve.begin());
  if (minimum <= from && end - from == 2 && f.longSlope > 0.25 && f.longSlope < 0.75) {
    f.rateRandomWalkKnown = true;
    f.rateRandomWalk = curve[end].adev * std::sqrt(3.0 / curve[end].tauS);
  }
  return f;
}

DataSheetUnits dataSheetUnits(uint8_t sensorType) {
  constexpr double kStandardGravity = 9.80665;
  constexpr double kDegreesPerRadian = 57.29577951308232;
  const protocol::ForwardedType *row = protocol::findForwardedType(sensorType);
  const char *unit = row != nullptr ? row->unit : "";
  if (std::strcmp(unit, "m/s^2") == 0) {
    const double ug = 1e6 / kStandardGravity;
    return {"ug/sqrt(Hz)", ug, "ug", ug, "ug/sqrt(s)", ug};
  }
  if (std::strcmp(unit, "rad/s") == 0) {
    return {"deg/s/sqrt(Hz)",           kDegreesPerRadian, "deg/h",
            kDegreesPerRadian * 3600.0, "deg/s/sqrt(s)",   kDegreesPerRadian};
  }
  if (std::strcmp(unit, "uT") == 0) {
    return {"uT/sqrt(Hz)", 1, "uT", 1, "uT/sqrt(s)", 1};
  }
  if (std::strcmp(unit, "hPa") == 0) {
    return {"Pa/sqrt(Hz)", 100, "Pa", 100, "Pa/sqrt(s)", 100};
  }
  return {};
}

}  // namespace orvelt::noise

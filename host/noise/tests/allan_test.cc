// Copyright 2026 The ORVELT Authors.
//
// The Allan deviation of streams whose noise is known, made here: white noise, a random walk,
// white noise on a drifting bias. Each estimate must lie within the estimator's confidence
// bounds for that noise: the chi-square interval of its equivalent degrees of freedom (Riley,
// Handbook of Frequency Stability Analysis, the overlapping estimator's edf for white and for
// random-walk noise), at 99.9% so that a fixed seed is no lucky draw.
#include "orvelt_noise/allan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvelt::noise {
namespace {

constexpr double kZ999 = 3.2905;  // two-sided 99.9% of the normal distribution

// sigma's interval for a variance estimate of nu degrees of freedom (Wilson-Hilferty), as a
// factor below and above.
std::pair<double, double> bounds(double nu) {
  const auto quantile = [nu](double z) {
    const double a = 2.0 / (9.0 * nu);
    const double c = 1.0 - a + z * std::sqrt(a);
    return nu * c * c * c;
  };
  return {std::sqrt(nu / quantile(kZ999)), std::sqrt(nu / quantile(-kZ999))};
}

std::vector<double> white(size_t n, double sd, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0.0, sd);
  std::vector<double> v(n);
  for (double &x : v) {
    x = normal(random);
  }
  return v;
}

TEST(Allan, WhiteNoiseFallsAtMinusAHalfAndGivesItsDensity) {
  // 0.001 units per root hertz at 100 Hz: an sd of 0.001 sqrt(50) a sample, and an Allan
  // deviation of sd / sqrt(m) (the mean of m independent values).
  constexpr double kDensity = 0.001, kRate = 100;
  const double sd = kDensity * std::sqrt(kRate / 2);
  const size_t n = 200000;
  const std::vector<double> v = white(n, sd, 1);
  const std::vector<AllanPoint> curve = allanDeviation(v.data(), n, 1 / kRate);
  ASSERT_EQ(curve.size(), 15u);  // m = 1 to 16384, the longest at most a tenth of the run
  EXPECT_EQ(curve.back().m, 16384u);
  for (const AllanPoint &p : curve) {
    const double expected = sd / std::sqrt(static_cast<double>(p.m));
    const auto [low, high] = bounds(whiteNoiseEdf(n, p.m));
    EXPECT_GE(p.adev, expected * low) << "m " << p.m;
    EXPECT_LE(p.adev, expected * high) << "m " << p.m;
    // The curve's own 95% interval holds the truth at these degrees of freedom.
    EXPECT_LT(p.low95, p.adev);
    EXPECT_GT(p.high95, p.adev);
  }
  const NoiseFigures f = characterise(curve, n, 1 / kRate);
  ASSERT_TRUE(f.known);
  // Read from the first points: within the first point's bounds.
  const auto [low, high] = bounds(whiteNoiseEdf(n, 1));
  EXPECT_GE(f.density, kDensity * low);
  EXPECT_LE(f.density, kDensity * high);
  EXPECT_NEAR(f.whiteSlope, -0.5, 0.05);
  // White noise alone has its minimum at the longest averaging time, and no random walk.
  EXPECT_TRUE(f.biasInstabilityAtEnd);
  EXPECT_FALSE(f.rateRandomWalkKnown);
}

// Riley's edf of the overlapping estimator for random-walk noise of the value, with N the
// number of values.
double randomWalkEdf(double n, double m) {
  return (n - 2) / m * ((n - 1) * (n - 1) - 3 * m * (n - 1) + 4 * m * m) / ((n - 3) * (n - 3));
}

TEST(Allan, ARandomWalkRisesAtPlusAHalfAndGivesItsRate) {
  // Steps of sd q a sample: between averages of m the variance is q^2 (2m^2 + 1) / 3m, so the
  // Allan variance is q^2 (2m^2 + 1) / 6m, and K = q sqrt(rate) per root second.
  constexpr double kStep = 0.0002, kRate = 50;
  const size_t n = 100000;
  std::vector<double> v = white(n, kStep, 2);
  for (size_t i = 1; i < n; ++i) {
    v[i] += v[i - 1];
  }
  const std::vector<AllanPoint> curve = allanDeviation(v.data(), n, 1 / kRate);
  for (const AllanPoint &p : curve) {
    const double m = static_cast<double>(p.m);
    const double expected = kStep * std::sqrt((2 * m * m + 1) / (6 * m));
    const auto [low, high] = bounds(randomWalkEdf(static_cast<double>(n), m));
    EXPECT_GE(p.adev, expected * low) << "m " << p.m;
    EXPECT_LE(p.adev, expected * high) << "m " << p.m;
  }
  const NoiseFigures f = characterise(curve, n, 1 / kRate);
  ASSERT_TRUE(f.rateRandomWalkKnown);
  const AllanPoint &last = curve.back();
  const auto [low, high] = bounds(randomWalkEdf(static_cast<double>(n), double(last.m)));
  // K read at the last point, whose adev is K sqrt(tau / 3) sqrt(1 + 1 / 2m^2).
  const double k = kStep * std::sqrt(kRate);
  EXPECT_GE(f.rateRandomWalk, k * low);
  EXPECT_LE(f.rateRandomWalk, k * high * 1.001);
  EXPECT_NEAR(f.longSlope, 0.5, 0.2);
}

TEST(Allan, ADriftingBiasMakesAMinimumWhereTheWhiteNoiseMeetsIt) {
  // White noise of sd s on a bias that ramps by r a sample: averages m apart differ by r m
  // besides the noise, so the Allan variance is s^2 / m + (r m)^2 / 2, lowest at
  // m = (2 s^2 / r^2)^(1/3).
  constexpr double kSd = 0.01, kRamp = 2e-8, kRate = 100;
  const size_t n = 400000;
  std::vector<double> v = white(n, kSd, 3);
  for (size_t i = 0; i < n; ++i) {
    v[i] += kRamp * static_cast<double>(i);
  }
  const std::vector<AllanPoint> curve = allanDeviation(v.data(), n, 1 / kRate);
  double lowestExpected = INFINITY;
  uint64_t lowestAt = 0;
  for (const AllanPoint &p : curve) {
    const double m = static_cast<double>(p.m);
    const double expected = std::sqrt(kSd * kSd / m + kRamp * kRamp * m * m / 2);
    const auto [low, high] = bounds(whiteNoiseEdf(n, p.m));
    EXPECT_GE(p.adev, expected * low) << "m " << p.m;
    EXPECT_LE(p.adev, expected * high) << "m " << p.m;
    if (expected < lowestExpected) {
      lowestExpected = expected;
      lowestAt = p.m;
    }
  }
  const NoiseFigures f = characterise(curve, n, 1 / kRate);
  ASSERT_TRUE(f.known);
  EXPECT_FALSE(f.biasInstabilityAtEnd);
  const auto [low, high] = bounds(whiteNoiseEdf(n, lowestAt));
  EXPECT_GE(f.biasInstability, lowestExpected * low);
  EXPECT_LE(f.biasInstability, lowestExpected * high);
  // Past the minimum the drift rises at +1, not +1/2: no rate random walk.
  EXPECT_FALSE(f.rateRandomWalkKnown);
  EXPECT_GT(f.longSlope, 0.75);
}

TEST(Allan, TooFewOrConstantValuesGiveNoFigures) {
  const std::vector<double> few(19, 1.0);
  EXPECT_TRUE(allanDeviation(few.data(), few.size(), 0.01).empty());
  const std::vector<double> constant(1000, 9.81);
  const auto curve = allanDeviation(constant.data(), constant.size(), 0.01);
  EXPECT_EQ(curve.size(), 7u);  // m = 1 to 64
  EXPECT_FALSE(characterise(curve, constant.size(), 0.01).known);
  EXPECT_FALSE(characterise({}, 0, 0.01).known);
  // A value that is no number: known, with figures that pass no limit.
  std::vector<double> nan = white(1000, 1.0, 4);
  nan[500] = std::nan("");
  const NoiseFigures f = characterise(allanDeviation(nan.data(), nan.size(), 0.01), 1000, 0.01);
  EXPECT_TRUE(f.known);
  EXPECT_TRUE(std::isnan(f.density));
}

TEST(Allan, DataSheetUnits) {
  // 1 m/s^2 is 1e6 / 9.80665 ug; 1 rad/s is 180 / pi deg/s.
  EXPECT_EQ(dataSheetUnits(1).density, "ug/sqrt(Hz)");
  EXPECT_NEAR(dataSheetUnits(1).densityScale, 101971.6, 0.1);
  EXPECT_EQ(dataSheetUnits(55).density, "ug/sqrt(Hz)");
  EXPECT_EQ(dataSheetUnits(6).density, "deg/s/sqrt(Hz)");
  EXPECT_EQ(dataSheetUnits(6).instability, "deg/h");
  EXPECT_NEAR(dataSheetUnits(7).instabilityScale, 206264.8, 0.1);
  EXPECT_EQ(dataSheetUnits(10).density, "Pa/sqrt(Hz)");
  EXPECT_EQ(dataSheetUnits(13).density, "");
}

}  // namespace
}  // namespace orvelt::noise

// Copyright 2026 The ORVELT Authors.
//
// The numbers the outputs write: printf's text where they say so, JSON doubles as the JSON
// library writes them (the summary's fields are its, the batches' values ours, on one line).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "text.h"

namespace orvelt::session::text {
namespace {

std::string printf(const char *format, double v, int precision) {
  char out[512];
  std::snprintf(out, sizeof(out), format, precision, v);
  return out;
}

std::string json(double v) {
  std::string out;
  appendJsonNumber(out, v);
  return out;
}

const double kValues[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.5,
                          9.80665,
                          static_cast<double>(9.81f),
                          static_cast<double>(-0.034f),
                          1013.25,
                          static_cast<double>(1013.2499f),
                          123456.0,
                          1e-4,
                          9.9999e-5,
                          1e-5,
                          1.5e-7,
                          999999999999999.0,
                          1e15,
                          1.25e15,
                          123456789012345678.0,
                          1e100,
                          1e-100,
                          static_cast<double>(FLT_MAX),
                          static_cast<double>(FLT_MIN),
                          static_cast<double>(std::numeric_limits<float>::denorm_min()),
                          DBL_MAX,
                          std::numeric_limits<double>::denorm_min()};

TEST(Numbers, GeneralAndFixedAreWhatPrintfWrites) {
  for (const double v : kValues) {
    for (const int digits : {1, 3, 4, 6, 9}) {
      EXPECT_EQ(general(v, digits), printf("%.*g", v, digits)) << v << " " << digits;
    }
    for (const int decimals : {0, 3, 6}) {
      EXPECT_EQ(fixed(v, decimals), printf("%.*f", v, decimals)) << v << " " << decimals;
    }
  }
}

TEST(Numbers, JsonDoublesAreTheJsonLibrarysAtEachEdgeOfItsLayout) {
  for (const double v : kValues) {
    EXPECT_EQ(json(v), nlohmann::json(v).dump()) << v;
  }
  // Each side of the fixed-point range, exactly.
  EXPECT_EQ(json(1e-4), "0.0001");
  EXPECT_EQ(json(9.9999e-5), "9.9999e-05");
  EXPECT_EQ(json(999999999999999.0), "999999999999999.0");
  EXPECT_EQ(json(1e15), "1e+15");
  EXPECT_EQ(json(1e100), "1e+100");
  EXPECT_EQ(json(-0.0), "-0.0");
}

TEST(Numbers, JsonDoublesOfFloatReadingsReadBackAsTheFloat) {
  // The values of batches are floats: a spread of them, every exponent. The JSON library's
  // digits are not always the fewest (about one value in a hundred has one more); the layout
  // is always its.
  uint32_t bits = 12345;
  for (int i = 0; i < 20000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    if (!std::isfinite(f)) {
      continue;
    }
    const std::string text = json(static_cast<double>(f));
    const std::string library = nlohmann::json(static_cast<double>(f)).dump();
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), static_cast<double>(f)) << text;
    EXPECT_LE(text.size(), library.size()) << text << " " << library;
    EXPECT_EQ(text.find('e') == std::string::npos, library.find('e') == std::string::npos)
        << text << " " << library;
    EXPECT_EQ(text.find('.') == std::string::npos, library.find('.') == std::string::npos)
        << text << " " << library;
  }
}

// A reading's value keeps its unit's resolution: a barometer's hundredths, a gyroscope's
// ten-thousandths, never fewer than four significant digits.
TEST(Numbers, ValuesKeepTheirUnitsResolution) {
  const struct {
    double v;
    uint8_t type;
    const char *text;
  } cases[] = {
      {1013.2534, SENS_TYPE_BARO_V01, "1013.25"},
      {1015.0, SENS_TYPE_BARO_V01, "1015"},
      {24.0234, SENS_TYPE_MAG_V01, "24.02"},
      {-123.456, SENS_TYPE_MAG_V01, "-123.46"},
      {9.80665, SENS_TYPE_ACCEL_V01, "9.807"},
      {0.0028683, SENS_TYPE_ACCEL_V01, "0.002868"},
      {12.34567, SENS_TYPE_GYRO_V01, "12.3457"},
      {0.3333, SENS_TYPE_PROX_V01, "0.3333"},
      // No digits to count (the count was a cast of a NaN or infinite logarithm to int).
      {std::nan(""), SENS_TYPE_ACCEL_V01, "nan"},
      {HUGE_VAL, SENS_TYPE_BARO_V01, "inf"},
      {-HUGE_VAL, SENS_TYPE_GYRO_V01, "-inf"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(valueText(c.v, c.type), c.text) << c.v;
  }
}

// A float in CSV: printf's %.9g to the byte, over every exponent a float has and values of
// each, the ties (a tenth digit of 5) and the ends of the range.
TEST(Numbers, FloatsAsPrintfWritesNineDigits) {
  const auto check = [](float v) {
    char out[32];
    const std::string got(out, writeFloat9(out, v));
    ASSERT_EQ(got, printf("%.*g", static_cast<double>(v), 9)) << std::hexfloat << v;
  };
  uint32_t state = 12345;
  for (uint32_t exponent = 0; exponent < 256; ++exponent) {
    for (int k = 0; k < 2000; ++k) {
      state = state * 1664525u + 1013904223u;  // a seeded walk over the mantissas
      const uint32_t bits = (state >> 31 << 31) | (exponent << 23) | (state & 0x7FFFFF);
      float v = 0;
      std::memcpy(&v, &bits, sizeof v);
      check(v);
    }
  }
  for (const float v : {0.0f, -0.0f, 1.0f, 9.80665f, 1013.25f, 103.0f / 1024, 101.0f / 1024,
                        0.1005859375f, 999999999.0f, 1e-12f, 1e21f, 9.99999999e20f, FLT_MIN,
                        FLT_MAX, FLT_TRUE_MIN, 100000000.0f, 1e9f, 0.0001f, 0.00001f}) {
    check(v);
    check(-v);
  }
}

}  // namespace
}  // namespace orvelt::session::text

// Copyright 2026 The ORVELT Authors.
//
// How the session reads argument values and writes numbers, shared by its parts.
#ifndef ORVELT_SESSION_TEXT_H_
#define ORVELT_SESSION_TEXT_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "chre_proxy_v01.h"

namespace orvelt::session::text {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

// Reading (script.cc).
std::string lower(std::string s);
//! Decimal, 0x hex or 0 octal, no sign; at most max.
std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max = UINT64_MAX);
//! A finite decimal number.
std::optional<double> parseDecimal(const std::string &text);
//! A sensor type as the protocol library reads it (a number, a short or protocol name), or
//! typeNN as the summary names a type without a short name.
std::optional<uint32_t> parseSensorType(const std::string &text);

// Writing (format.cc), every number the outputs write. to_chars gives printf's text at a
// fraction of its cost, and a session writes millions of numbers.
//! v as printf's %.*g: digits significant digits.
std::string general(double v, int digits);
void appendGeneral(std::string &out, double v, int digits);
//! A float as %.9g (which reads back as the float it is), written at `at` (15 bytes at most):
//! the end. Integer arithmetic on the digits, not a formatter a value.
char *writeFloat9(char *at, float v);
//! v as printf's %.*f.
std::string fixed(double v, int decimals);
template <typename Integer>
void appendInteger(std::string &out, Integer v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof(digits), v).ptr);
}
//! A finite v as JSON writes a double (as nlohmann-json does, so that the fields it writes
//! and these read alike): the fewest digits that read back as v, fixed-point from 1e-4 to
//! below 1e15 with ".0" on a whole number, else d.ddde+XX.
void appendJsonNumber(std::string &out, double v);
std::string seconds(uint64_t ns, int decimals = 6);
std::string hz(double v);
std::string hex32(uint32_t v, int width = 4);
std::string durationText(uint64_t ns);
//! A configure mode by its name or as mode=N (format.cc, beside the names), and back.
std::optional<uint32_t> parseMode(const std::string &text);
std::string modeText(uint32_t mode);
//! The session's name for a sensor type: its short name, or typeNN.
std::string typeName(uint8_t type);
//! A short text for a duration that need not be exact, to digits significant digits: 812 ns,
//! 12.5 us, 45 ms, 1.23 s (the summary's figures).
std::string roughDuration(uint64_t ns, int digits = 3);
//! The unit of a sensor's values (m/s^2, rad/s, uT, hPa); empty when it has none.
const char *unitOf(uint8_t type);
//! A reading's value (a mean, a minimum) with the digits its unit needs: four significant
//! digits, and never too few to reach the unit's resolution (0.001 m/s^2, 0.0001 rad/s,
//! 0.01 uT, 0.01 hPa): a barometer's 1013.25, not 1013.
std::string valueText(double v, uint8_t type);
//! What the one value of a one-value sensor is called (hpa, near), "value" for others.
const char *valueName(uint8_t type);
std::string sensorNameOf(const vrx_sensorInfo_v01 &si);
//! A command's protocol name without its prefix and version suffix: SENS_FIND for
//! NAPP_CMD_SENS_FIND_V01; the type in hex when it has no name.
std::string shortCommandName(uint32_t type);
//! A word for a message: at most a few dozen characters, the rest cut with "...".
std::string clip(const std::string &word);

}  // namespace orvelt::session::text

#endif  // ORVELT_SESSION_TEXT_H_

// Copyright 2026 The ORVELT Authors.
//
// How the session writes numbers, times, rates, modes and names.
#include <chre.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "orvelt_host/protocol.h"
#include "orvelt_protocol/forwarded_types.h"
#include "text.h"

namespace orvelt::session::text {

namespace {

// Configure modes by the names that a session uses.
struct ModeName {
  const char *name;
  uint32_t mode;
};
constexpr ModeName kModes[] = {
    {"done", CHRE_SENSOR_CONFIGURE_MODE_DONE},
    {"passive-continuous", CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS},
    {"continuous", CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS},
    {"passive-one-shot", CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT},
    {"one-shot", CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT},
};

//! Words longer than this are cut in messages.
constexpr size_t kMaxWordInMessage = 40;

}  // namespace

std::optional<uint32_t> parseMode(const std::string &text) {
  for (const ModeName &m : kModes) {
    if (lower(text) == m.name) {
      return m.mode;
    }
  }
  if (lower(text).rfind("mode=", 0) == 0) {
    if (auto v = parseUnsigned(text.substr(5), UINT32_MAX)) {
      return static_cast<uint32_t>(*v);
    }
  }
  return std::nullopt;
}

std::string modeText(uint32_t mode) {
  for (const ModeName &m : kModes) {
    if (m.mode == mode) {
      return m.name;
    }
  }
  return "mode=" + std::to_string(mode);
}

std::string general(double v, int digits) {
  std::string out;
  appendGeneral(out, v, digits);
  return out;
}

void appendGeneral(std::string &out, double v, int digits) {
  char text[48];
  out.append(text,
             std::to_chars(text, text + sizeof(text), v, std::chars_format::general, digits).ptr);
}

namespace {

constexpr double kPow10[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};  // exact doubles

}  // namespace

char *writeFloat9(char *at, float value) {
  double v = static_cast<double>(value);  // exact
  const double magnitude = std::fabs(v);
  // Zero, the non-finite and the far ends of the range as printf would: a value whose scale
  // by a power of ten is not one exact double product.
  if (!(magnitude >= 1e-12 && magnitude < 1e21)) {
    return std::to_chars(at, at + 15, v, std::chars_format::general, 9).ptr;
  }
  if (v < 0) {
    *at++ = '-';
    v = -v;
  }
  // The decimal exponent from the binary one, then the nine digits: v 10^(8 - k) rounded,
  // one rounding of the product (exact below 2^53) and one to the integer, ties to even as
  // printf's; the exponent set right when the digits come out eight or ten.
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const int binary = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // v in [2^binary, 2^(b+1))
  int k = (binary * 78913) >> 18;  // floor(binary log10(2)): floor(log10(v)) or one below
  uint64_t digits = 0;
  for (int tries = 0; tries < 3; ++tries) {
    const int p = 8 - k;
    const double scaled = p >= 0 ? v * kPow10[p] : v / kPow10[-p];
    digits = static_cast<uint64_t>(scaled);  // positive: truncation is the floor
    const double rest = scaled - static_cast<double>(digits);
    if (rest > 0.5 || (rest == 0.5 && (digits & 1) != 0)) {
      digits += 1;
    }
    if (digits >= 1000000000) {
      k += 1;
    } else if (digits < 100000000) {
      k -= 1;
    } else {
      break;
    }
  }
  char d[9];
  for (int i = 8; i >= 0; --i) {
    d[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  int last = 8;  // %g drops trailing zeros
  while (last > 0 && d[last] == '0') {
    --last;
  }
  if (k < -4 || k >= 9) {  // d.ddddde+XX
    *at++ = d[0];
    if (last > 0) {
      *at++ = '.';
      for (int i = 1; i <= last; ++i) {
        *at++ = d[i];
      }
    }
    *at++ = 'e';
    *at++ = k < 0 ? '-' : '+';
    const int e = k < 0 ? -k : k;
    *at++ = static_cast<char>('0' + e / 10);
    *at++ = static_cast<char>('0' + e % 10);
    return at;
  }
  if (k < 0) {  // 0.000ddd
    *at++ = '0';
    *at++ = '.';
    for (int i = 0; i < -k - 1; ++i) {
      *at++ = '0';
    }
    for (int i = 0; i <= last; ++i) {
      *at++ = d[i];
    }
    return at;
  }
  for (int i = 0; i <= k; ++i) {  // ddd.ddd
    *at++ = d[i];
  }
  if (last > k) {
    *at++ = '.';
    for (int i = k + 1; i <= last; ++i) {
      *at++ = d[i];
    }
  }
  return at;
}

std::string fixed(double v, int decimals) {
  char text[400];  // %.3f of 1e308 has 309 digits before the point
  return std::string(
      text, std::to_chars(text, text + sizeof(text), v, std::chars_format::fixed, decimals).ptr);
}

void appendJsonNumber(std::string &out, double v) {
  // Written into a buffer and appended once: a batch's line has three of these a sample.
  char line[64];
  char *at = line;
  if (std::signbit(v)) {
    *at++ = '-';
    v = -v;
  }
  if (v == 0) {
    out.append(line, at);
    out += "0.0";
    return;
  }
  // The shortest digits that read back as v, as d.ddde[+-]X: the digits, and where the point
  // goes (point digits from the left; at or below 0, that many zeros after "0.").
  char text[48];
  const char *end = std::to_chars(text, text + sizeof(text), v, std::chars_format::scientific).ptr;
  const char *e = std::find(static_cast<const char *>(text), end, 'e');
  char digits[24];
  int count = 0;
  for (const char *c = text; c < e; ++c) {
    if (*c != '.') {
      digits[count++] = *c;
    }
  }
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const int point = exponent + 1;
  constexpr int kMinPoint = -3;  // 0.000ddd: fixed down to 1e-4
  constexpr int kMaxPoint = 15;  // fixed below 1e15
  const auto copy = [&at](const char *from, int n) {
    std::memcpy(at, from, static_cast<size_t>(n));
    at += n;
  };
  const auto zeros = [&at](int n) {
    std::memset(at, '0', static_cast<size_t>(n));
    at += n;
  };
  if (count <= point && point <= kMaxPoint) {
    copy(digits, count);
    zeros(point - count);
    copy(".0", 2);
  } else if (0 < point && point <= kMaxPoint) {
    copy(digits, point);
    *at++ = '.';
    copy(digits + point, count - point);
  } else if (kMinPoint <= point && point <= 0) {
    copy("0.", 2);
    zeros(-point);
    copy(digits, count);
  } else {
    *at++ = digits[0];
    if (count > 1) {
      *at++ = '.';
      copy(digits + 1, count - 1);
    }
    copy(exponent < 0 ? "e-" : "e+", 2);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) {
      *at++ = '0';
    }
    at = std::to_chars(at, line + sizeof line, magnitude).ptr;
  }
  out.append(line, at);
}

std::string seconds(uint64_t ns, int decimals) {
  // In integers where that gives printf's text of the double exactly: below 2^50 ns (13 days)
  // the double is within a quarter of a nanosecond of ns / 1e9, so only a value that lies on a
  // tie of the last decimal could round otherwise, and a tie goes to printf. A long session
  // prints millions of times.
  if (decimals >= 1 && decimals <= 9 && ns < (uint64_t{1} << 50)) {
    uint64_t scale = 1;
    for (int i = decimals; i < 9; ++i) {
      scale *= 10;
    }
    uint64_t whole = ns / kSecond;
    uint64_t fraction = ns % kSecond / scale;
    const uint64_t rest = ns % kSecond % scale;
    if (2 * rest != scale) {
      if (2 * rest > scale && ++fraction * scale == kSecond) {
        fraction = 0;
        ++whole;
      }
      char out[48];
      char *end = std::to_chars(out, out + 24, whole).ptr;
      *end++ = '.';
      char digits[24];
      const char *last = std::to_chars(digits, digits + sizeof(digits), fraction).ptr;
      const auto width = static_cast<size_t>(last - digits);
      end = std::fill_n(end, static_cast<size_t>(decimals) - width, '0');
      end = std::copy(static_cast<const char *>(digits), last, end);
      return std::string(out, end);
    }
  }
  return fixed(static_cast<double>(ns) / kSecond, decimals);
}

std::string hz(double v) { return general(v, 6); }

std::string hex32(uint32_t v, int width) {
  // As "0x%0*X": upper-case digits, zero-padded to width.
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  std::string out = "0x";
  out.append(static_cast<size_t>(std::max(width - n, 0)), '0');
  while (n > 0) {
    out += digits[--n];
  }
  return out;
}

std::string durationText(uint64_t ns) {
  if (ns == 0) {
    return "0";
  }
  if (ns == UINT64_MAX) {
    return "all ones";
  }
  if (ns % kSecond == 0) {
    return std::to_string(ns / kSecond) + " s";
  }
  if (ns % kMs == 0) {
    return std::to_string(ns / kMs) + " ms";
  }
  if (ns % kUs == 0) {
    return std::to_string(ns / kUs) + " us";
  }
  return std::to_string(ns) + " ns";
}

std::string roughDuration(uint64_t ns, int digits) {
  const auto v = static_cast<double>(ns);
  if (ns == 0) {
    return "0";
  }
  if (ns < kUs) {
    return std::to_string(ns) + " ns";
  }
  if (ns < kMs) {
    return general(v / kUs, digits) + " us";
  }
  if (ns < kSecond) {
    return general(v / kMs, digits) + " ms";
  }
  return general(v / kSecond, digits) + " s";
}

const char *unitOf(uint8_t type) {
  const protocol::ForwardedType *row = protocol::findForwardedType(type);
  return row != nullptr ? row->unit : "";
}

std::string valueText(double v, uint8_t type) {
  // The resolution the readings of a unit are read at, as decimals.
  const std::string unit = unitOf(type);
  const int decimals = unit == "m/s^2"                 ? 3
                       : unit == "rad/s"               ? 4
                       : unit == "uT" || unit == "hPa" ? 2
                                                       : 0;
  if (!std::isfinite(v)) {
    return general(v, 4);  // nan, inf, -inf: no digits to count
  }
  // Digits before the point; 0 or fewer for a value below 1.
  const int whole = v == 0 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
  return general(v, std::max(4, whole + decimals));
}

const char *valueName(uint8_t type) {
  const protocol::ForwardedType *row = protocol::findForwardedType(type);
  return row != nullptr && row->valueName[0] != '\0' ? row->valueName : "value";
}

std::string typeName(uint8_t type) {
  const char *name = type == SENS_TYPE_INVALID_V01 ? nullptr : host::sensorTypeShortName(type);
  return name == nullptr ? "type" + std::to_string(type) : name;
}

std::string sensorNameOf(const vrx_sensorInfo_v01 &si) {
  const size_t n = std::min<size_t>(si.sensorName_len, sizeof(si.sensorName));
  return std::string(reinterpret_cast<const char *>(si.sensorName), n);
}

std::string shortCommandName(uint32_t type) {
  const char *name = host::commandName(type);
  if (name == nullptr) {
    return hex32(type);
  }
  std::string s = name;
  if (s.rfind("NAPP_CMD_", 0) == 0) {
    s = s.substr(std::strlen("NAPP_CMD_"));
  }
  if (s.size() > 4 && s.compare(s.size() - 4, 4, "_V01") == 0) {
    s.resize(s.size() - 4);
  }
  return s;
}

std::string clip(const std::string &word) {
  if (word.size() <= kMaxWordInMessage) {
    return word;
  }
  return word.substr(0, kMaxWordInMessage) + "... (" + std::to_string(word.size()) + " bytes)";
}

}  // namespace orvelt::session::text

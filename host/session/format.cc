// Copyright 2026 The ORVELT Authors.
//
// How the session writes times, rates, modes and names.
#include <chre.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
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
  char out[48];
  std::snprintf(out, sizeof(out), "%.*f", decimals, static_cast<double>(ns) / kSecond);
  return out;
}

std::string hz(double v) {
  char out[48];  // as %.6g, which to_chars gives at a fraction of printf's cost
  return std::string(out,
                     std::to_chars(out, out + sizeof(out), v, std::chars_format::general, 6).ptr);
}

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

std::string roughDuration(uint64_t ns) {
  char out[32];
  const auto v = static_cast<double>(ns);
  if (ns == 0) {
    return "0";
  }
  if (ns < kUs) {
    std::snprintf(out, sizeof(out), "%" PRIu64 " ns", ns);
  } else if (ns < kMs) {
    std::snprintf(out, sizeof(out), "%.3g us", v / kUs);
  } else if (ns < kSecond) {
    std::snprintf(out, sizeof(out), "%.3g ms", v / kMs);
  } else {
    std::snprintf(out, sizeof(out), "%.3g s", v / kSecond);
  }
  return out;
}

const char *unitOf(uint8_t type) {
  const protocol::ForwardedType *row = protocol::findForwardedType(type);
  return row != nullptr ? row->unit : "";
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

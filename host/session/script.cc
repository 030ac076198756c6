// Copyright 2026 The ORVELT Authors.
//
// Reading the session language: words, numbers, durations, modes and sensor types.
#include "orvelt_session/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvelt_host/protocol.h"
#include "text.h"

namespace orvelt::session {

namespace text {

// Turns the text of a session script into words and values. splitWords cuts a line into words; the
// parse functions then read one word as a number, a duration or a sensor type, and return an empty
// optional when characters are left over. parseDuration yields nanoseconds, and
// parseSignedDuration wraps it for values with a sign. No state is kept between calls.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  errno = 0;
  char *end = nullptr;
  // Base 0 takes the C prefixes: 0x10 is 16 and 010 is 8. strtoull would wrap -1 round to a huge
  // number, which is why a leading sign is refused above.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

std::optional<double> parseDecimal(const std::string &text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also reads inf and nan, and gives infinity on overflow; isfinite refuses these.
  if (*end != '\0' || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<uint32_t> parseSensorType(const std::string &text) {
  if (auto type = host::parseSensorType(text)) {
    return type;
  }
  const std::string t = lower(text);
  if (t.rfind("type", 0) == 0) {
    if (auto v = parseUnsigned(t.substr(4), 255)) {
      return static_cast<uint32_t>(*v);
    }
  }
  return std::nullopt;
}

}  // namespace text

std::optional<uint32_t> sensorTypeOf(const std::string &word, std::string *error) {
  const auto type = text::parseSensorType(word);
  if (!type) {
    *error = "'" + text::clip(word) + "' is not a sensor type number or name";
  }
  return type;
}

std::string sensorTypeName(uint8_t type) { return text::typeName(type); }

std::optional<std::vector<std::string>> splitWords(const std::string &line, std::string *error) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
      continue;
    }
    // Tested after the quoted branch, so a # inside quotes is kept as text. Elsewhere it ends the
    // line even in the middle of a word: a#b gives a.
    if (c == '#') {
      break;
    }
    // Quotes do not split: a"b c"d is the one word ab cd. Setting inWord here lets "" count as an
    // empty word.
    if (c == '"') {
      quoted = true;
      inWord = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (inWord) {
        words.push_back(word);
        word.clear();
        inWord = false;
      }
      continue;
    }
    word += c;
    inWord = true;
  }
  if (quoted) {
    *error = "a quoted text is not closed";
    return std::nullopt;
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

std::optional<uint64_t> parseDuration(const std::string &value, bool *tooLarge) {
  using namespace text;
  if (tooLarge != nullptr) {
    *tooLarge = false;
  }
  const auto over = [tooLarge]() -> std::optional<uint64_t> {
    if (tooLarge != nullptr) {
      *tooLarge = true;
    }
    return std::nullopt;
  };
  if (value == "0") {
    return 0;
  }
  static const std::pair<const char *, uint64_t> kUnits[] = {
      {"ns", 1},           {"us", kUs},          {"ms", kMs}, {"s", kSecond}, {"min", 60 * kSecond},
      {"m", 60 * kSecond}, {"h", 3600 * kSecond}};
  // The units are tried in table order, so ns, us and ms have to stand before s: 5ns ends in s
  // too, which would leave 5n as its number and get it refused.
  for (const auto &[unit, scale] : kUnits) {
    const size_t n = std::strlen(unit);
    if (value.size() <= n || value.compare(value.size() - n, n, unit) != 0) {
      continue;
    }
    // Digits with at most one decimal point: no sign, exponent or spaces.
    const std::string number = value.substr(0, value.size() - n);
    if (number.empty() || number == "." ||
        number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1) {
      return std::nullopt;
    }
    // Decimal digits, whatever they start with: 010ms is ten milliseconds.
    errno = 0;
    char *end = nullptr;
    const unsigned long long digits = std::strtoull(number.c_str(), &end, 10);
    const auto whole = errno == 0 && *end == '\0' ? std::optional<uint64_t>(digits) : std::nullopt;
    if (whole) {
      // Dividing the limit finds an overflow without causing one. Whole numbers stay in integers,
      // since a double cannot hold each one above 2^53.
      if (*whole > UINT64_MAX / scale) {
        return over();
      }
      return *whole * scale;
    }
    if (errno == ERANGE && number.find('.') == std::string::npos) {
      return over();
    }
    const auto v = parseDecimal(number);
    if (!v || *v < 0) {
      return std::nullopt;
    }
    // Rounded in unsigned arithmetic: 2^64 is the first double past the field.
    const double ns = std::floor(*v * static_cast<double>(scale) + 0.5);
    // Tested before the cast, which C++ leaves undefined for a value the type cannot hold. As an
    // example of the rounding, 2.5ns comes to floor(3.0), so 3.
    if (ns >= 18446744073709551616.0) {
      return over();
    }
    return static_cast<uint64_t>(ns);
  }
  return std::nullopt;
}

std::optional<int64_t> parseSignedDuration(const std::string &value) {
  const bool negative = !value.empty() && value[0] == '-';
  const bool sign = negative || (!value.empty() && value[0] == '+');
  const auto magnitude = parseDuration(sign ? value.substr(1) : value);
  // The magnitude has to fit in int64_t, so negating it cannot overflow; INT64_MIN itself is
  // therefore refused. So is a second sign, as in --5ms, by parseDuration.
  if (!magnitude || *magnitude > static_cast<uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
}

}  // namespace orvelt::session

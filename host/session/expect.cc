// Copyright 2026 The ORVELT Authors.
//
// The expect verb: a check of a field of the last response, or of a sensor's stream so far.
// Both are tables: a field names how to read it from the response and how to read the value it
// is compared with; a stream figure names how to read it from the sensor's report.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine.h"
#include "expect_ops.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::lower;

namespace {

// Takes one expect line, picks out what it names and compares that with the last response or a
// sensor's report. expect() tries the readings in a fixed order: none, call, the stream figures,
// the quality figures, then the response fields, so a later one sees just the lines that the
// earlier ones declined. A line that can't be evaluated goes to engine.fail and gives false; one
// that can ends in engine.verdict, where a field check without a response fails. Numeric response
// fields are compared as uint64_t, signed ones sign-extended first.
uint64_t widen(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Value readers: a number, or what the field's values are also called.
std::optional<uint64_t> numberValue(const std::string &v) { return text::parseUnsigned(v); }
std::optional<uint64_t> typeValue(const std::string &v) {
  if (auto n = text::parseUnsigned(v)) {
    return n;
  }
  return text::parseSensorType(v);
}
std::optional<uint64_t> rcValue(const std::string &v) {
  if (auto n = text::parseUnsigned(v)) {
    return n;
  }
  // A name is found by trying the codes from 0 up and ignoring case. A code without a name is
  // skipped, and one past the bound can still be given by number.
  for (int32_t rc = 0; rc <= VRX_RC_DIAG_EMEMORY_V01; ++rc) {
    const char *name = proto::rcName(rc);
    if (name != nullptr && lower(v) == lower(name)) {
      return static_cast<uint64_t>(rc);
    }
  }
  return std::nullopt;
}
std::optional<uint64_t> durationValue(const std::string &v) {
  // A bare number is compared as it stands with the raw field; only text that is not one goes to
  // parseDuration.
  if (auto n = text::parseUnsigned(v)) {
    return n;
  }
  return parseDuration(v);
}

// A numeric field of the last response, under each of its names (lower case).
struct ResponseField {
  std::vector<const char *> names;
  uint64_t (*read)(const ResponseEvent &);
  // Gives nothing for text it can't read, which expect() reports as an error in the line, not as a
  // failed comparison.
  std::optional<uint64_t> (*value)(const std::string &);
};
const ResponseField kResponseFields[] = {
    {{"rc"}, [](const ResponseEvent &e) { return widen(e.record.rc); }, rcValue},
    {{"napp_version"},
     [](const ResponseEvent &e) { return uint64_t{e.record.napp_version}; },
     numberValue},
    {{"handle", "sensorhandle"},
     [](const ResponseEvent &e) { return uint64_t{e.record.sensorHandle}; },
     numberValue},
    {{"sensortype", "si.sensortype"},
     [](const ResponseEvent &e) { return widen(e.record.si.sensorType); },
     typeValue},
    {{"si.sensorname_len", "name_len"},
     [](const ResponseEvent &e) { return uint64_t{e.record.si.sensorName_len}; },
     numberValue},
    {{"cur_rate"}, [](const ResponseEvent &e) { return uint64_t{e.record.cur_rate}; }, numberValue},
    {{"interval"},
     [](const ResponseEvent &e) { return uint64_t{e.record.interval}; },
     durationValue},
    {{"latency"}, [](const ResponseEvent &e) { return uint64_t{e.record.latency}; }, durationValue},
    {{"enabled"}, [](const ResponseEvent &e) { return uint64_t{e.record.enabled}; }, numberValue},
    {{"type"}, [](const ResponseEvent &e) { return uint64_t{e.type}; }, numberValue},
};

// A figure of a sensor's stream; nearEqual makes == mean within 1%.
// fromGenerated: counted from what the sensor generated, which only a simulator knows.
struct StreamFigure {
  const char *name;
  double (*read)(const SensorReport &);
  // Applies to == alone: a rate of 100.5 passes both == 100 and != 100.
  bool nearEqual;
  bool fromGenerated = false;
};
// Counts become doubles so that they share one comparison with rate; they stay exact up to 2^53.
const StreamFigure kStreamFigures[] = {
    {"samples", [](const SensorReport &r) { return static_cast<double>(r.stream.received); },
     false},
    {"batches", [](const SensorReport &r) { return static_cast<double>(r.stream.batches); }, false},
    {"generated", [](const SensorReport &r) { return static_cast<double>(r.generated); }, false,
     true},
    {"gaps", [](const SensorReport &r) { return static_cast<double>(r.stream.gaps); }, false},
    {"overlaps", [](const SensorReport &r) { return static_cast<double>(r.stream.overlaps); },
     false},
    {"rate", [](const SensorReport &r) { return r.stream.measuredHz; }, true},
    {"dropped", [](const SensorReport &r) { return static_cast<double>(r.dropped); }, false, true},
    {"suppressed", [](const SensorReport &r) { return static_cast<double>(r.suppressed); }, false,
     true},
    {"changes", [](const SensorReport &r) { return static_cast<double>(r.stream.changes); }, false},
};

// Starts at the verb because the messages put "expected" in front of it.
const char kUsage[] =
    "expect <field> [op] <value> on the last response (rc, handle, name, sensorType, "
    "napp_version, cur_rate, interval, latency, enabled, type), expect none, or "
    "expect <samples|batches|generated|gaps|overlaps|rate|dropped|suppressed|changes> <sensor> "
    "[op] <value>, expect <jitter|latency> <sensor> <p50|p95|max> [op] <duration or %>, "
    "expect <mean|sd|min|max> <sensor>[.x|.y|.z] [op] <value> or <value> +- <tolerance>, or "
    "expect range <sensor>[.axis] <low> <high>";

bool expectStream(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w,
                  const StreamFigure &figure) {
  Op op;
  std::string value;
  // The operator is optional: "rate gyro 100" means ==, and "rate gyro >= 100" names one.
  if (w.size() < 3 || !opAndValue(w, 2, &op, &value)) {
    engine.fail(std::string("expected expect ") + figure.name + " <sensor> [op] <number>");
    return false;
  }
  const auto type = text::parseSensorType(w[1]);
  const auto number = text::parseDecimal(value);
  // The report is looked up by a uint8_t, so a larger number has to stop here: 260 would be cut to
  // 4.
  if (!type || *type > 255 || !number) {
    engine.fail(std::string("expected expect ") + figure.name + " <sensor> [op] <number>, got '" +
                text::clip(w[1]) + "' and '" + text::clip(value) + "'");
    return false;
  }
  if (figure.fromGenerated && engine.link().simulator() == nullptr) {
    engine.fail(std::string("expect ") + figure.name +
                ": only a simulator knows what a sensor generated; over a device link the host "
                "knows what it received (expect samples)");
    return false;
  }
  const double actual = figure.read(engine.report(static_cast<uint8_t>(*type)));
  // The margin is a share of the expected number, not of the measured one: == 200 accepts 198 to
  // 202, and == 0 needs an exact match.
  const bool ok = figure.nearEqual && op == Op::kEq ? std::fabs(actual - *number) <= 0.01 * *number
                                                    : compare(actual, op, *number);
  return engine.verdict(line, w, ok, std::string(figure.name) + " is " + text::hz(actual));
}

bool expectName(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w, Op op,
                const std::string &value) {
  if (op != Op::kEq && op != Op::kNe) {
    engine.fail("a name compares with == or != only");
    return false;
  }
  if (!engine.last()) {
    return engine.verdict(line, w, false, "the last command got no response");
  }
  const std::string actual = text::sensorNameOf(engine.last()->record.si);
  // One test serves both operators: for != with differing names both sides are false, so the check
  // passes. Case counts here.
  return engine.verdict(line, w, (actual == value) == (op == Op::kEq),
                        "name is \"" + actual + "\"");
}

}  // namespace

bool expect(Engine &engine, const ScriptLine &line) {
  // Drops the verb, so w[0] is the subject from here on, in the helpers too. The line must hold at
  // least the verb.
  const std::vector<std::string> w(line.words.begin() + 1, line.words.end());
  if (w.empty()) {
    engine.fail(std::string("expected ") + kUsage);
    return false;
  }
  const std::string subject = lower(w[0]);
  if (subject == "none") {
    if (w.size() != 1) {
      engine.fail("expect none takes nothing more");
      return false;
    }
    const bool answered = engine.last().has_value();
    return engine.verdict(line, w, !answered, answered ? "a response came" : "none");
  }
  if (subject == "call") {
    return expectCall(engine, line, w);
  }
  for (const StreamFigure &figure : kStreamFigures) {
    if (subject == figure.name) {
      return expectStream(engine, line, w, figure);
    }
  }
  // latency has two meanings, told apart by word count: "latency gyro p95 5ms" is taken here,
  // while "latency <= 5ms" has fewer than four words and comes back empty, to be read as the
  // response's field below. This call must stay ahead of the field lookup.
  if (const auto verdict = expectQuality(engine, line, w)) {
    return *verdict;
  }
  // A field of the last response.
  Op op;
  std::string value;
  if (!opAndValue(w, 1, &op, &value)) {
    engine.fail(std::string("expected ") + kUsage);
    return false;
  }
  // Names are text, so they can't go through the numeric table.
  if (subject == "name" || subject == "sensorname" || subject == "si.sensorname") {
    return expectName(engine, line, w, op, value);
  }
  for (const ResponseField &field : kResponseFields) {
    if (std::find(field.names.begin(), field.names.end(), subject) == field.names.end()) {
      continue;
    }
    // Read before the response is looked at, so a bad value is reported as such even when no
    // response came.
    const std::optional<uint64_t> expected = field.value(value);
    if (!expected) {
      engine.fail("expect " + text::clip(w[0]) + ": '" + text::clip(value) +
                  "' is not a value for it");
      return false;
    }
    if (!engine.last()) {
      return engine.verdict(line, w, false, "the last command got no response");
    }
    const uint64_t actual = field.read(*engine.last());
    // The cast back to signed undoes widen for the message: an rc of -1 prints as -1, not as
    // 18446744073709551615.
    return engine.verdict(line, w, compare(actual, op, *expected),
                          w[0] + " is " + std::to_string(static_cast<int64_t>(actual)));
  }
  engine.fail("expect: '" + text::clip(w[0]) + "' is not a field; expected " + kUsage);
  return false;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// Expectations on the quality figures of a sensor's stream: the spread of its sample intervals
// (jitter) and its batch latency by percentile, and the statistics and range of its values.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "expect_ops.h"
#include "orvelt_protocol/forwarded_types.h"
#include "text.h"

namespace orvelt::session {

namespace {

// A percentile of a distribution, by the name an expectation gives it.
struct Stat {
  const char *name;
  uint64_t (*read)(const Percentiles &);
};
const Stat kStats[] = {
    {"p50", [](const Percentiles &p) { return p.p50; }},
    {"p95", [](const Percentiles &p) { return p.p95; }},
    {"max", [](const Percentiles &p) { return p.max; }},
};

// A distribution of a sensor's stream; percent says what 100% is, when it may be given so.
struct DistributionFigure {
  const char *name;
  Percentiles StreamFigures::*figure;
  uint64_t StreamFigures::*percentOf;  // null: durations only
  const char *none;                    // what is missing when it has no values
};
const DistributionFigure kDistributions[] = {
    {"jitter", &StreamFigures::jitterNs, &StreamFigures::intervalNs,
     "no steps between samples at an interval"},
    {"latency", &StreamFigures::latencyNs, nullptr, "no samples received"},
};

// A statistic of one value of the samples.
struct ValueFigure {
  const char *name;
  double (*read)(const AxisStats &);
};
const ValueFigure kValueFigures[] = {
    {"mean", [](const AxisStats &a) { return a.mean; }},
    {"sd", [](const AxisStats &a) { return a.stddev; }},
    {"min", [](const AxisStats &a) { return a.min; }},
    {"max", [](const AxisStats &a) { return a.max; }},
};

std::string number(double v) { return text::general(v, 6); }

std::optional<uint8_t> sensorType(Engine &engine, const std::string &word) {
  const auto type = text::parseSensorType(word);
  if (!type || *type > 255) {
    engine.fail("expect: '" + text::clip(word) + "' is not a sensor type number or name");
    return std::nullopt;
  }
  return static_cast<uint8_t>(*type);
}

bool expectDistribution(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w,
                        const DistributionFigure &figure) {
  const std::string usage = std::string("expected expect ") + figure.name +
                            " <sensor> <p50|p95|max> [op] <duration" +
                            (figure.percentOf ? " or %>" : ">");
  Op op;
  std::string value;
  if (w.size() < 4 || !opAndValue(w, 3, &op, &value)) {
    engine.fail(usage);
    return false;
  }
  const auto type = sensorType(engine, w[1]);
  if (!type) {
    return false;
  }
  const Stat *stat = nullptr;
  for (const Stat &s : kStats) {
    stat = text::lower(w[2]) == s.name ? &s : stat;
  }
  const bool percent = figure.percentOf != nullptr && !value.empty() && value.back() == '%';
  const auto percentValue =
      percent ? text::parseDecimal(value.substr(0, value.size() - 1)) : std::nullopt;
  const auto duration = percent ? std::nullopt : parseDuration(value);
  if (stat == nullptr || (percent ? !percentValue : !duration)) {
    engine.fail(usage + ", got '" + text::clip(w[2]) + "' and '" + text::clip(value) + "'");
    return false;
  }
  const SensorReport r = engine.report(*type);
  const Percentiles &p = r.stream.*figure.figure;
  if (figure.figure == &StreamFigures::latencyNs && r.stream.future != 0) {
    // A sample stamped after its receipt has no latency a bound could accept.
    return engine.verdict(line, w, false,
                          std::to_string(r.stream.future) +
                              " samples stamped after their receipt, by up to " +
                              text::roughDuration(r.stream.futureMaxNs, 4));
  }
  if (p.count == 0) {
    return engine.verdict(line, w, false, figure.none);
  }
  const uint64_t ns = stat->read(p);
  std::string actual =
      std::string(figure.name) + " " + stat->name + " is " + text::roughDuration(ns, 4);
  if (!percent) {
    // In the summary's units; exact where rounding would hide which side of the bound it is.
    const uint64_t bound = *duration;
    if (ns != bound && text::roughDuration(ns, 4) == text::roughDuration(bound, 4)) {
      actual += " (" + std::to_string(ns) + " ns)";
    }
    return engine.verdict(line, w, compare(ns, op, bound), actual);
  }
  const uint64_t whole = r.stream.*figure.percentOf;
  if (whole == 0) {
    return engine.verdict(line, w, false, "no interval in force to take a share of");
  }
  const double share = 100.0 * static_cast<double>(ns) / static_cast<double>(whole);
  actual += " (" + number(share) + "% of " + text::roughDuration(whole, 4) + ")";
  return engine.verdict(line, w, compare(share, op, *percentValue), actual);
}

// <sensor>[.x|.y|.z]: the sensor and which of its values; a one-value sensor needs no axis.
// What a sensor's samples carry is the protocol's: three axes, one value, or none.
struct AxisOf {
  uint8_t type = 0;
  int axis = 0;
};
std::optional<AxisOf> axisArgument(Engine &engine, const std::string &word) {
  std::string sensor = word;
  int axis = -1;
  const size_t dot = word.rfind('.');
  if (dot != std::string::npos && dot + 2 == word.size()) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(word[dot + 1])));
    if (a >= 'x' && a <= 'z') {
      axis = a - 'x';
      sensor = word.substr(0, dot);
    }
  }
  const auto type = sensorType(engine, sensor);
  if (!type) {
    return std::nullopt;
  }
  const protocol::ForwardedType *row = protocol::findForwardedType(*type);
  const std::string name = text::typeName(*type);
  if (row == nullptr || row->payload == protocol::PayloadKind::kOccurrence) {
    engine.fail("expect: " + name + " has no values on the host");
    return std::nullopt;
  }
  const bool threeAxes = row->payload == protocol::PayloadKind::kThreeAxis;
  if (threeAxes && axis < 0) {
    engine.fail("expect: " + name + " has three axes: name one, as " + name + ".z");
    return std::nullopt;
  }
  if (!threeAxes && axis > 0) {
    engine.fail("expect: " + name + " has one value: name it " + name);
    return std::nullopt;
  }
  return AxisOf{*type, axis < 0 ? 0 : axis};
}

// The statistics of the value that w[1] names. Empty when there are none, with *verdict the
// outcome of the line: false for a bad name (reported), or the failed expectation when no
// samples came.
std::optional<AxisStats> valueStats(Engine &engine, const ScriptLine &line,
                                    const std::vector<std::string> &w, bool *verdict) {
  *verdict = false;
  const auto axis = axisArgument(engine, w[1]);
  if (!axis) {
    return std::nullopt;
  }
  const AxisStats stats = engine.report(axis->type).stream.values[axis->axis];
  if (stats.nonFinite != 0) {
    // No statistic of values that are not numbers holds: a NaN compares false either way.
    *verdict = engine.verdict(line, w, false,
                              std::to_string(stats.nonFinite) + " of " +
                                  std::to_string(stats.nonFinite + stats.count) +
                                  " values not finite (NaN or infinite)");
    return std::nullopt;
  }
  if (stats.count == 0) {
    *verdict = engine.verdict(line, w, false, "no samples received");
    return std::nullopt;
  }
  return stats;
}

bool expectValue(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w,
                 const ValueFigure &figure) {
  const std::string usage = std::string("expected expect ") + figure.name +
                            " <sensor>[.x|.y|.z] [op] <value>, or <value> +- <tolerance>";
  Op op = Op::kEq;
  std::string value;
  std::optional<double> tolerance;
  if (w.size() == 5 && w[3] == "+-") {
    value = w[2];
    tolerance = text::parseDecimal(w[4]);
    if (!tolerance || *tolerance < 0) {
      engine.fail(usage + ", got tolerance '" + text::clip(w[4]) + "'");
      return false;
    }
  } else if (w.size() < 3 || !opAndValue(w, 2, &op, &value)) {
    engine.fail(usage);
    return false;
  }
  const auto expected = text::parseDecimal(value);
  if (!expected) {
    engine.fail(usage + ", got '" + text::clip(value) + "'");
    return false;
  }
  bool verdict = false;
  const auto stats = valueStats(engine, line, w, &verdict);
  if (!stats) {
    return verdict;
  }
  const double actual = figure.read(*stats);
  const bool ok =
      tolerance ? std::fabs(actual - *expected) <= *tolerance : compare(actual, op, *expected);
  return engine.verdict(line, w, ok, std::string(figure.name) + " is " + number(actual));
}

bool expectRange(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w) {
  const char usage[] = "expected expect range <sensor>[.x|.y|.z] <low> <high>";
  const auto low = w.size() == 4 ? text::parseDecimal(w[2]) : std::nullopt;
  const auto high = w.size() == 4 ? text::parseDecimal(w[3]) : std::nullopt;
  if (!low || !high || *low > *high) {
    engine.fail(usage);
    return false;
  }
  bool verdict = false;
  const auto stats = valueStats(engine, line, w, &verdict);
  if (!stats) {
    return verdict;
  }
  return engine.verdict(line, w, stats->min >= *low && stats->max <= *high,
                        "values from " + number(stats->min) + " to " + number(stats->max));
}

}  // namespace

std::optional<bool> expectQuality(Engine &engine, const ScriptLine &line,
                                  const std::vector<std::string> &w) {
  const std::string subject = text::lower(w[0]);
  for (const DistributionFigure &figure : kDistributions) {
    // "expect latency [op] <value>" is the last response's field; by sensor it has a stat.
    if (subject == figure.name && (figure.percentOf != nullptr || w.size() >= 4)) {
      return expectDistribution(engine, line, w, figure);
    }
  }
  for (const ValueFigure &figure : kValueFigures) {
    if (subject == figure.name) {
      return expectValue(engine, line, w, figure);
    }
  }
  if (subject == "range") {
    return expectRange(engine, line, w);
  }
  return std::nullopt;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// JSON lines: one object per event, every record field under the protocol's own names.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "orvelt_host/protocol.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_outputs/summary_record.h"
#include "orvelt_session/session.h"
#include "text.h"

namespace orvelt::session {

using nlohmann::json;

namespace {

// Turns session events into JSON records, one to a line. Most handlers build a tree of json values
// and serialize it with dump(), while batches, by far the most frequent, are assembled as text by
// BatchLine. Both ways end in record(), which puts the start record ahead of the first line and so
// must be the way out for each new kind of record. The summary's tree is built by a free function,
// so that it can also be used as a value without being turned into text. Between events the
// renderer keeps whether it has started and the batch string it reuses.
json toJson(const vrx_napp_evt_msg_s_v01 &r) {
  const vrx_sensorInfo_v01 &si = r.si;
  // num_supportedRates is passed on as reported, but the list stops at 32 entries: a count of 40
  // shows as 40 beside 32 rates, and the copy does not run on past the 32nd.
  return {
      {"rc", r.rc},
      {"napp_version", r.napp_version},
      {"sensorHandle", r.sensorHandle},
      {"si",
       {{"sensorName_len", si.sensorName_len},
        {"sensorName", text::sensorNameOf(si)},
        {"num_supportedRates", si.num_supportedRates},
        {"supportedRates",
         std::vector<uint32_t>(si.supportedRates,
                               si.supportedRates + std::min<size_t>(si.num_supportedRates, 32))},
        {"sensorType", si.sensorType},
        {"numAxis", si.numAxis},
        {"interrupt", si.interrupt},
        {"flags1", si.flags1},
        {"minSamples", si.minSamples},
        {"biasType", si.biasType},
        {"rawType", si.rawType},
        {"pad", si.pad},
        {"rawScale", si.rawScale}}},
      {"cur_rate", r.cur_rate},
      {"interval", r.interval},
      {"latency", r.latency},
      {"enabled", r.enabled}};
}

// The batch record as dump() writes toJson()'s object with kind, recv_ns and type added, byte
// for byte (keys in order, numbers by the library's own formatter, a non-finite value as null),
// but written straight into a string that keeps its storage: a long session writes millions of
// batches, and building each as a tree of objects was most of its time.
class BatchLine {
 public:
  // Borrows the string it fills: the caller's string must outlive this object and holds the
  // finished line afterwards.
  explicit BatchLine(std::string &line) : line_(line) {}
  // The library sorts an object's keys, so the fields here stand in byte order by hand, and a new
  // one has to go in at its sorted place, in the nested objects too. Capitals sort before the
  // underscore, which is why samplesInfo comes before samples_len. The result refers to the
  // borrowed string and lasts until the next call clears it.
  const std::string &of(const BatchEvent &e) {
    const vrx_sensor_event_msg_v01 &b = *e.record;
    line_.clear();
    key("{\"app_id\":", b.app_id);
    key(",\"firstSampleTs\":", b.firstSampleTs);
    key(",\"hub_id\":", b.hub_id);
    line_ += ",\"kind\":\"batch\"";
    key(",\"numAxis\":", b.numAxis);
    key(",\"recv_ns\":", e.timeNs);
    line_ += ",\"samples\":[";
    // Stops at the shorter of the record's own count and the times worked out for it, as both are
    // indexed. samples_len is still written as it came: with a length of 5 and 3 times, the line
    // has 3 samples and says 5.
    for (uint32_t i = 0; i < b.samples_len && i < e.sampleTimes.size(); ++i) {
      const vrx_sens_sample_s_v01 &s = b.samples[i];
      // The comma belongs to the prefix of every sample but the first, so that a batch without
      // samples gives an empty array.
      key(i == 0 ? "{\"deltaTime\":" : ",{\"deltaTime\":", s.deltaTime);
      key(",\"t_ns\":", e.sampleTimes[i]);
      value(",\"x\":", s.x);
      value(",\"y\":", s.y);
      value(",\"z\":", s.z);
      line_ += '}';
    }
    // This prefix also closes the samples array, as the one for samples_len closes the samplesInfo
    // object.
    key("],\"samplesInfo\":{\"biasBits\":", b.samplesInfo.biasBits);
    key(",\"interrupt\":", b.samplesInfo.interrupt);
    key(",\"numFlushes\":", b.samplesInfo.numFlushes);
    key(",\"numSamples\":", b.samplesInfo.numSamples);
    key("},\"samples_len\":", b.samples_len);
    key(",\"sensorType\":", static_cast<int64_t>(b.sensorType));
    key(",\"type\":", e.type);
    line_ += '}';
    return line_;
  }

 private:
  // The prefix goes in as it is, with its punctuation, quotes and colon: it must be a literal that
  // needs no escaping.
  template <typename Integer>
  void key(const char *prefix, Integer v) {
    line_ += prefix;
    text::appendInteger(line_, v);
  }
  // Widened to double first because the library holds its floating-point numbers as doubles: 0.1f
  // comes out as 0.10000000149011612, not 0.1.
  void value(const char *prefix, float v) {
    line_ += prefix;
    const auto d = static_cast<double>(v);
    // JSON has no way to write NaN or infinity, so these must be caught before the number is
    // formatted.
    if (!std::isfinite(d)) {
      line_ += "null";
      return;
    }
    text::appendJsonNumber(line_, d);
  }

  std::string &line_;
};

json toJson(const Percentiles &p) {
  return {{"p50", p.p50}, {"p95", p.p95}, {"max", p.max}, {"count", p.count}};
}

// A number as JSON: a non-finite one (a limit that does not apply) as null.
json finite(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A negative segment becomes null, while 0 is a real segment and stays a number. The value and
// limit are made null in the tree itself, not left to dump(), because summaryRecord() also hands
// the tree out as a value, where NaN or infinity would survive.
json toJson(const Verdict &v) {
  return {{"sensor", v.sensor},
          {"sensorType", v.sensorType},
          {"segment", v.segment < 0 ? json(nullptr) : json(v.segment)},
          {"check", v.check},
          {"profile", v.profile},
          {"passed", v.passed()},
          {"judged", v.outcome != Verdict::Outcome::kNotJudged},
          {"enforced", v.enforced},
          {"value", finite(v.value)},
          {"limit", finite(v.limit)},
          {"unit", v.unit},
          {"count", v.count},
          {"detail", v.detail}};
}

// A stream of one axis takes the name of what its sensor type measures; with more, the axes are x,
// y and z by index, so there can be at most three.
json valuesJson(const SensorReport &r) {
  static const char *const kAxes[] = {"x", "y", "z"};
  json values = json::array();
  for (int a = 0; a < r.stream.axes; ++a) {
    const AxisStats &v = r.stream.values[a];
    values.push_back({{"name", r.stream.axes == 1 ? text::valueName(r.type) : kAxes[a]},
                      {"count", v.count},
                      {"nonFinite", v.nonFinite},
                      {"mean", v.mean},
                      {"sd", v.stddev},
                      {"min", v.min},
                      {"max", v.max}});
  }
  return values;
}

// Each value's noise, in a data sheet's units: empty where the stream gave none (too few
// samples, or a sensor that does not sample at an interval).
json noiseJson(const SensorReport &r) {
  static const char *const kAxes[] = {"x", "y", "z"};
  const noise::DataSheetUnits units = noise::dataSheetUnits(r.type);
  json out = json::array();
  // A sensor type without a density unit has no data sheet figures: the loop does not start and
  // the array stays empty.
  for (int a = 0; a < r.stream.axes && !units.density.empty(); ++a) {
    const noise::NoiseFigures &n = r.stream.noise[a];
    // An axis without figures is left out, not written as null, so this array can be shorter than
    // the one of values: entries are matched by name, not by position.
    if (!n.known) {
      continue;
    }
    out.push_back(
        {{"name", r.stream.axes == 1 ? text::valueName(r.type) : kAxes[a]},
         {"samples", n.samples},
         {"interval_s", n.intervalS},
         {"density", n.density * units.densityScale},
         {"densityUnit", units.density},
         {"whiteSlope", n.whiteSlope},
         {"biasInstability", n.biasInstability * units.instabilityScale},
         {"biasInstabilityUnit", units.instability},
         {"biasInstabilityTau_s", n.biasInstabilityTauS},
         {"biasInstabilityAtEnd", n.biasInstabilityAtEnd},
         {"rateRandomWalk",
          n.rateRandomWalkKnown ? json(n.rateRandomWalk * units.randomWalkScale) : json(nullptr)},
         {"rateRandomWalkUnit", units.randomWalk},
         {"longSlope", n.longSlope}});
  }
  return out;
}

// Text from outside (lines, names) may hold bytes that are not UTF-8: they are replaced.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// The start record waits for the first real one, so a session without any writes nothing at all.
// The line comes without its newline; one inside a string has been escaped by then, which keeps
// each record on one line.
void JsonRenderer::record(const std::string &line) {
  if (!started_) {
    started_ = true;
    out_ << dump({{"kind", "start"},
                  {"schema", kJsonSchemaVersion},
                  {"tool", "orvelt"},
                  {"version", toolVersion()}})
         << "\n";
  }
  // A plain newline, not std::endl, which would flush the stream at every record.
  out_ << line << "\n";
}

void JsonRenderer::onResponse(const ResponseEvent &e) {
  const char *name = host::commandName(e.type);
  // commandName() can give null for a type it does not know; the name is then empty and the number
  // in type still identifies the response.
  json j{{"kind", "response"},
         {"recv_ns", e.timeNs},
         {"type", e.type},
         {"typeName", name ? name : ""}};
  // Merges the record's fields into the top level. update() overwrites a key that is already
  // there, so no field of the record may be called kind, recv_ns, type or typeName.
  j.update(toJson(e.record));
  // The command key is present only when the event carries the command.
  if (e.command) {
    const vrx_napp_cmd_msg_s_v01 &c = *e.command;
    j["command"] = {{"latency", c.latency},
                    {"rate", c.rate},
                    {"sensorType", c.sensorType},
                    {"sensorHandle", c.sensorHandle},
                    {"mode", c.mode}};
  }
  record(dump(j));
}

void JsonRenderer::onBatch(const BatchEvent &e) {
  // Returns before record(), so a batch left out does not bring on the start record either.
  if (quiet_) {
    return;
  }
  // The BatchLine is a temporary, but the string it returns a reference to is the member
  // batchLine_. dump() and its UTF-8 replacement are not needed: a batch line is made of literals
  // and numbers.
  record(BatchLine(batchLine_).of(e));
}

void JsonRenderer::onNote(const NoteEvent &e) {
  record(dump({{"kind", "note"}, {"clock_ns", e.timeNs}, {"where", e.where}, {"message", e.text}}));
}

void JsonRenderer::onSensors(const SensorsEvent &e) {
  json sensors = json::array();
  for (const SimulatedSensor &s : e.sensors) {
    sensors.push_back({{"sensorType", s.type},
                       {"shortName", text::typeName(s.type)},
                       {"name", s.name},
                       {"handle", s.handle},
                       {"minInterval_ns", s.minIntervalNs},
                       {"defaultInterval_ns", s.defaultIntervalNs},
                       {"onChange", s.onChange},
                       {"oneShot", s.oneShot},
                       {"occurrence", s.occurrence},
                       {"fifoDepth", s.fifoDepth},
                       {"forwarded", s.forwarded},
                       {"signal", s.signal}});
  }
  record(dump({{"kind", "sensors"}, {"clock_ns", e.timeNs}, {"sensors", sensors}}));
}

void JsonRenderer::onExpect(const ExpectEvent &e) {
  record(dump({{"kind", "expect"},
               {"clock_ns", e.timeNs},
               {"where", e.where},
               {"expect", e.words},
               {"ok", e.ok},
               {"actual", e.actual}}));
}

void JsonRenderer::onError(const ErrorEvent &e) {
  record(dump(
      {{"kind", "error"}, {"clock_ns", e.timeNs}, {"where", e.where}, {"message", e.message}}));
}

nlohmann::json summaryRecord(const SummaryEvent &e) {
  json sensors = json::array();
  for (const SensorReport &r : e.sensors) {
    sensors.push_back({{"sensorType", r.type},
                       {"name", r.name},
                       {"generated", r.generated},
                       {"whileForwarding", r.whileForwarding},
                       {"expected", host::isForwardedSensorType(r.type) ? r.whileForwarding : 0},
                       {"received", r.stream.received},
                       {"batches", r.stream.batches},
                       {"gaps", r.stream.gaps},
                       {"overlaps", r.stream.overlaps},
                       {"onChange", r.onChange},
                       {"oneShot", r.oneShot},
                       {"requestedHz", r.stream.requestedHz},
                       {"inForceHz", r.stream.inForceHz},
                       {"measuredHz", r.stream.measuredHz},
                       {"malformed", r.malformed},
                       {"suppressed", r.suppressed},
                       {"dropped", r.dropped},
                       {"droppedByHeap", r.droppedByHeap},
                       {"droppedBySend", r.droppedBySend},
                       {"droppedBySensor", r.droppedBySensor},
                       {"interval_ns", r.stream.intervalNs},
                       {"requestedLatency_ns", r.stream.requestedLatencyNs},
                       {"jitter_ns", toJson(r.stream.jitterNs)},
                       {"latency_ns", toJson(r.stream.latencyNs)},
                       {"future", {{"count", r.stream.future}, {"max_ns", r.stream.futureMaxNs}}},
                       {"values", valuesJson(r)},
                       {"changes", r.stream.changes},
                       {"noise", noiseJson(r)},
                       {"problems", r.problems}});
    // back() is the entry just added. The key appears only when true, so a reader takes its
    // absence as false.
    if (r.unasked) {
      sensors.back()["unasked"] = true;  // batches no configuration of the session asked for
    }
    // The keys are removed, not set to 0, because a zero would read as a count that was really
    // taken.
    if (!e.generatedKnown) {  // a device link cannot know them
      sensors.back().erase("generated");
      sensors.back().erase("whileForwarding");
      sensors.back().erase("expected");
      sensors.back().erase("dropped");
    }
  }
  // The checks of all sensors go into one flat list, in the order of the sensors; each entry names
  // its own sensor and segment.
  json checks = json::array();
  for (const SensorReport &r : e.sensors) {
    for (const Verdict &v : r.checks) {
      checks.push_back(toJson(v));
    }
  }
  json summary = {{"kind", "summary"},
                  {"clock_ns", e.timeNs},
                  {"final", e.final},
                  {"profile", e.profile},
                  {"sensors", sensors},
                  {"checks", checks},
                  {"checksPassed", e.checksPassed},
                  {"checksFailed", e.checksFailed},
                  {"checksReported", e.checksReported},
                  {"checksNotJudged", e.checksNotJudged},
                  {"strict", e.strict},
                  {"runtimeProblems", e.runtimeProblems},
                  {"malformed", e.malformed},
                  {"expectsPassed", e.expectsPassed},
                  {"expectsFailed", e.expectsFailed},
                  {"failures", e.failures}};
  const ClockFigures &c = e.clock;
  // Indexed by the enum's numeric value: the names must keep the enumerators' order, and a new
  // enumerator needs its name here or the lookup runs past the end.
  static const char *const kCorrections[] = {"none", "fixed", "auto"};
  summary["clock"] = {{"found", c.known},
                      {"offset_ns", c.offsetNs},
                      {"drift_ppm", c.driftPpm},
                      {"windows", c.windows},
                      {"plausible", c.plausible},
                      {"correction", kCorrections[static_cast<int>(c.correction)]},
                      {"correction_ns", c.correctionNs},
                      {"correction_end_ns", c.correctionEndNs},
                      {"corrected", c.applied()},
                      {"line", c.line()}};
  // Left out when nothing was ignored; otherwise an object with each name as a key and its count
  // as the value.
  if (!e.ignored.empty()) {
    json ignored = json::object();
    for (const auto &[what, count] : e.ignored) {
      ignored[what] = count;
    }
    summary["ignored"] = ignored;
  }
  return summary;
}

// Every summary is written, the final one or not, with the final field telling them apart. The
// flush here is the renderer's only one: earlier records may sit in the stream's buffer until a
// summary comes.
void JsonRenderer::onSummary(const SummaryEvent &e) {
  record(dump(summaryRecord(e)));
  out_.flush();
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// expect call: what the nanoapp last asked of CHRE's sensor functions for a sensor, as the
// simulated runtime saw it, e.g. `expect call chreSensorConfigure gyro interval 5ms latency
// 100ms` (a release is a configure with mode done).
#include <array>
#include <optional>
#include <string>

#include "engine.h"
#include "orvelt_session/script.h"
#include "text.h"

namespace orvelt::session {
namespace {

// A function as the line may name it, and where its arguments are in the runtime's log.
struct CallFunction {
  const char *name;
  const char *shortName;
  bool byHandle;  //!< its first argument is a handle (else the sensor type)
};
constexpr std::array<CallFunction, 4> kFunctions{{
    {"chreSensorConfigure", "configure", true},
    {"chreSensorFindDefault", "find", false},
    {"chreGetSensorInfo", "info", true},
    {"chreGetSensorSamplingStatus", "status", true},
}};
constexpr size_t kConfigureMode = 1, kConfigureInterval = 2, kConfigureLatency = 3;

const char kUsage[] =
    "expected expect call <chreSensorConfigure|chreSensorFindDefault|chreGetSensorInfo|"
    "chreGetSensorSamplingStatus> <sensor> [interval D] [latency D] [mode M] [result true|false]";

std::string intervalText(uint64_t ns) {
  return ns == UINT64_MAX ? "default" : text::durationText(ns);
}

// The call as a line of the log: chreSensorConfigure(handle 1004, continuous, interval 5 ms,
// latency 100 ms) = true at t=1.000000.
std::string describe(const RuntimeCall &call, bool byHandle) {
  const auto &a = call.args;
  std::string s = call.function + "(" + (byHandle ? "handle " : "type ") +
                  (a.empty() ? "?" : std::to_string(a[0]));
  if (call.function == kFunctions[0].name && a.size() == 5) {
    s += ", " + text::modeText(static_cast<uint32_t>(a[kConfigureMode])) + ", interval " +
         intervalText(a[kConfigureInterval]) + ", latency " + intervalText(a[kConfigureLatency]);
  }
  s += ") = " + std::string(!a.empty() && a.back() != 0 ? "true" : "false") +
       " at t=" + text::seconds(call.timeNs);
  return s;
}

}  // namespace

bool expectCall(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w) {
  if (w.size() < 3 || w.size() % 2 == 0) {
    engine.fail(kUsage);
    return false;
  }
  const CallFunction *function = nullptr;
  for (const CallFunction &f : kFunctions) {
    if (w[1] == f.name || text::lower(w[1]) == f.shortName) function = &f;
  }
  const auto type = text::parseSensorType(w[2]);
  if (function == nullptr || !type || *type > 255) {
    engine.fail(std::string(kUsage) + ", got '" + text::clip(w[1]) + "' and '" + text::clip(w[2]) +
                "'");
    return false;
  }
  // What the line asks of the call: argument index and value; the result is the last one.
  std::vector<std::pair<size_t, uint64_t>> wanted;
  const bool configure = function == &kFunctions[0];
  const size_t result = configure ? 4 : 1;
  for (size_t i = 3; i < w.size(); i += 2) {
    const std::string what = text::lower(w[i]);
    const std::string &value = w[i + 1];
    std::optional<uint64_t> v;
    size_t at = 0;
    if (configure && (what == "interval" || what == "latency")) {
      at = what == "interval" ? kConfigureInterval : kConfigureLatency;
      v = text::lower(value) == "default" ? std::optional<uint64_t>(UINT64_MAX)
                                          : parseDuration(value);
    } else if (configure && what == "mode") {
      at = kConfigureMode;
      if (const auto mode = text::parseMode(value)) v = *mode;
    } else if (what == "result") {
      at = result;
      const std::string r = text::lower(value);
      if (r == "true" || r == "false") v = r == "true" ? 1 : 0;
    } else {
      engine.fail("expect call: '" + text::clip(w[i]) + "' is not " +
                  (configure ? "interval, latency, mode or result" : "result"));
      return false;
    }
    if (!v) {
      engine.fail("expect call: '" + text::clip(value) + "' is not a value for " + what);
      return false;
    }
    wanted.emplace_back(at, *v);
  }
  const Simulator *simulator = engine.link().simulator();
  if (simulator == nullptr) {
    engine.fail("expect call: only the simulator sees the nanoapp's CHRE calls");
    return false;
  }
  const std::optional<RuntimeCall> call =
      simulator->lastCall(function->name, static_cast<uint8_t>(*type));
  if (!call) {
    return engine.verdict(line, w, false,
                          std::string("no ") + function->name + " call for " +
                              text::typeName(static_cast<uint8_t>(*type)));
  }
  bool ok = true;
  for (const auto &[at, value] : wanted) {
    const uint64_t actual = at < call->args.size() ? call->args[at] : 0;
    // A logged result is any non-zero for true.
    ok = ok && (at == result ? (actual != 0) == (value != 0) : actual == value);
  }
  return engine.verdict(line, w, ok, describe(*call, function->byHandle));
}

}  // namespace orvelt::session

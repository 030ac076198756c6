// Copyright 2026 The ORVELT Authors.
//
// The verbs of the simulated world: its sensors listed, a sensor made imperfect, a fault of
// the runtime injected, the hub's clock set apart from the host's. Over a link without a
// simulator each is an error that says so.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine.h"
#include "text.h"

namespace orvelt::session {

namespace {

// When the link has no simulator, this has already reported the failure by the time it returns
// null, so callers just return false and add no message of their own. They call it after their own
// argument checks, so a malformed line gets its usage error even over a link without a simulator.
Simulator *simulatorFor(Engine &engine, const std::string &verb) {
  Simulator *simulator = engine.link().simulator();
  if (simulator == nullptr) {
    engine.fail(verb + ": only a simulated world has this; the link has none");
  }
  return simulator;
}

// A share written as a percentage: 3% or 0.1%, from 0 to 100.
std::optional<double> share(const std::string &word) {
  // The length test comes first, so back() is not called on an empty word and a lone "%" is
  // refused.
  if (word.size() < 2 || word.back() != '%') {
    return std::nullopt;
  }
  const auto v = text::parseDecimal(word.substr(0, word.size() - 1));
  // Both ends are allowed: "0%" gives 0 and "100%" gives 1, while "3%" is cut to "3" and returned
  // as 0.03.
  if (!v || *v < 0 || *v > 100) {
    return std::nullopt;
  }
  return *v / 100.0;
}

// The inverse of share: 0.03 is printed as 3 with a percent sign. text::hz serves here as a plain
// number formatter, as it does for the bias and the drift below.
std::string percent(double share) { return text::hz(share * 100.0) + "%"; }

}  // namespace

bool sensorsVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() != 1) {
    engine.fail("sensors: takes no arguments");
    return false;
  }
  const Simulator *simulator = simulatorFor(engine, "sensors");
  if (simulator == nullptr) {
    return false;
  }
  const SensorsEvent event{engine.now(), simulator->sensors()};
  engine.emit([&](SessionObserver &o) { o.onSensors(event); });
  return true;
}

namespace {

// sensor <type> feed FILE [loop|stop]: readings from a recording or a CSV file.
bool feedVerb(Engine &engine, const ScriptLine &line, uint8_t type) {
  const std::vector<std::string> &w = line.words;
  // A line with too many words also gets "stop" here; the count test that follows refuses it, so
  // the default takes effect just when the last word is left out.
  const std::string end = w.size() == 5 ? text::lower(w[4]) : "stop";
  if (w.size() < 4 || w.size() > 5 || (end != "loop" && end != "stop")) {
    engine.fail("sensor: expected sensor <type> feed FILE [loop|stop]");
    return false;
  }
  Simulator *simulator = simulatorFor(engine, "sensor");
  if (simulator == nullptr) {
    return false;
  }
  // A relative path is taken from the session file's folder, so that a session and its data
  // travel together.
  std::filesystem::path path = w[3];
  const std::filesystem::path source = line.source;
  // With the session file runs/a.txt, the word walk.csv becomes runs/walk.csv. If the source has
  // no folder part or names nothing on disk, the path stays as written and is resolved against the
  // process's working directory.
  if (path.is_relative() && source.has_parent_path() && std::filesystem::exists(source)) {
    path = source.parent_path() / path;
  }
  std::string why;
  size_t samples = 0;
  const FeedResult fed = simulator->setFeed(type, path.string(), end == "loop", &samples, &why);
  // The two failures go to different reporters: a file that can't be used is an input failure, a
  // refusal by the simulator an ordinary one. Both then leave through the shared check below.
  if (fed == FeedResult::kBadFile) {
    engine.failInput("sensor: " + why);
  } else if (fed == FeedResult::kRefused) {
    engine.fail("sensor: " + why);
  }
  if (fed != FeedResult::kFed) {
    return false;
  }
  // The note prints the resolved path, not the word typed, so the reader can see which folder it
  // was taken from.
  engine.note(text::typeName(type) + " from now on: fed " + std::to_string(samples) +
              " samples from " + path.string() +
              (end == "loop" ? ", looping" : ", stopping at its end"));
  return true;
}

// sensor <type> signal still|moving: the device lying still or turning.
bool signalVerb(Engine &engine, const ScriptLine &line, uint8_t type) {
  const std::vector<std::string> &w = line.words;
  // A missing or surplus word leaves this empty, which matches neither choice and so ends in the
  // usage error.
  const std::string how = w.size() == 4 ? text::lower(w[3]) : "";
  if (how != "still" && how != "moving") {
    engine.fail(
        "sensor: expected sensor <type> signal still|moving (moving: the device turning about z "
        "at 0.1 rad/s, the pressure drifting as the weather does)");
    return false;
  }
  Simulator *simulator = simulatorFor(engine, "sensor");
  if (simulator == nullptr) {
    return false;
  }
  std::string why;
  if (!simulator->setMotion(type, how == "moving", &why)) {
    engine.fail("sensor: " + why);
    return false;
  }
  engine.note(text::typeName(type) + " from now on: " +
              (how == "moving" ? "the device moving" : "the device lying still"));
  return true;
}

// sensor <type> deliver at-window-end|at-last-reading, sensor <type> release
// drop-pending|flush-pending: when its batches reach the nanoapp.
bool timingVerb(Engine &engine, const ScriptLine &line, uint8_t type) {
  const std::vector<std::string> &w = line.words;
  // Indexing the third word needs no check here, because imperfectionVerb has already required
  // three words and chosen this function by that one.
  const std::string what = text::lower(w[2]);
  const std::string how = w.size() == 4 ? text::lower(w[3]) : "";
  // One line assigns one of the two settings. The other goes to setTiming as SensorTiming
  // initialises it, so it is not read back from what an earlier line set.
  SensorTiming timing;
  std::string said;
  if (what == "deliver" && (how == "at-window-end" || how == "at-last-reading")) {
    timing.atWindowEnd = how == "at-window-end";
    said = how == "at-window-end" ? "each batch delivered at its window's end"
                                  : "each batch delivered at its last reading";
  } else if (what == "release" && (how == "drop-pending" || how == "flush-pending")) {
    timing.releaseDropsPending = how == "drop-pending";
    said = how == "drop-pending" ? "a release drops the readings not yet delivered"
                                 : "a release delivers the readings batched first";
  } else {
    engine.fail(
        "sensor: expected sensor <type> deliver at-window-end|at-last-reading, or sensor <type> "
        "release drop-pending|flush-pending");
    return false;
  }
  Simulator *simulator = simulatorFor(engine, "sensor");
  if (simulator == nullptr) {
    return false;
  }
  std::string why;
  if (!simulator->setTiming(type, timing, &why)) {
    engine.fail("sensor: " + why);
    return false;
  }
  engine.note(text::typeName(type) + " from now on: " + said);
  return true;
}

}  // namespace

// Takes each sensor line. It checks the type once, then hands feed, signal, deliver and release to
// their own functions, which do their own word counts. What remains is either "perfect" or pairs
// of a name and a value, gathered completely before the simulator is touched, so a bad pair late
// in the line changes nothing.
bool imperfectionVerb(Engine &engine, const ScriptLine &line) {
  const std::vector<std::string> &w = line.words;
  const char usage[] =
      "sensor: expected sensor <type> [jitter P%] [drop P%] [bias V] [late D], or sensor <type> "
      "perfect";
  if (w.size() < 3) {
    engine.fail(usage);
    return false;
  }
  const auto type = text::parseSensorType(w[1]);
  // The bound has to hold before the casts to uint8_t below; without it, type 256 would wrap to 0
  // and address another sensor.
  if (!type || *type > 255) {
    engine.fail("sensor: '" + text::clip(w[1]) + "' is not a sensor type number or name");
    return false;
  }
  if (text::lower(w[2]) == "feed") {
    return feedVerb(engine, line, static_cast<uint8_t>(*type));
  }
  if (text::lower(w[2]) == "signal") {
    return signalVerb(engine, line, static_cast<uint8_t>(*type));
  }
  if (text::lower(w[2]) == "deliver" || text::lower(w[2]) == "release") {
    return timingVerb(engine, line, static_cast<uint8_t>(*type));
  }
  SensorImperfection imperfection;
  std::string said;
  // The imperfection is left as constructed, so "perfect" works by sending the defaults.
  if (w.size() == 3 && text::lower(w[2]) == "perfect") {
    said = "perfect";
  } else {
    // Pairs start at the third word, so a complete line has an even count: "sensor 1 jitter 3%" is
    // four words. An odd count would leave a name without a value, and the loop would read past
    // the end at i + 1.
    if (w.size() % 2 != 0) {
      engine.fail(usage);
      return false;
    }
    // The structure starts afresh for each line, so a name left out goes back to its default
    // instead of keeping what an earlier line set. A name given twice takes its last value.
    for (size_t i = 2; i < w.size(); i += 2) {
      const std::string what = text::lower(w[i]);
      const std::string &value = w[i + 1];
      bool ok = true;
      if (what == "jitter" || what == "drop") {
        const auto s = share(value);
        // The fallback of 0 merely keeps the assignment valid when parsing fails; ok is then
        // false, and the function returns before the value can reach the simulator.
        ok = s.has_value();
        (what == "jitter" ? imperfection.jitter : imperfection.drop) = s.value_or(0);
      } else if (what == "bias") {
        const auto v = text::parseDecimal(value);
        ok = v.has_value();
        imperfection.bias = v.value_or(0);
      } else if (what == "late") {
        const auto d = parseDuration(value);
        ok = d.has_value();
        imperfection.lateNs = d.value_or(0);
      } else {
        engine.fail("sensor: '" + text::clip(w[i]) + "' is not jitter, drop, bias or late");
        return false;
      }
      if (!ok) {
        engine.fail("sensor: '" + text::clip(value) + "' is not a value for " + what +
                    (what == "late"   ? " (a duration, 20ms)"
                     : what == "bias" ? " (a number)"
                                      : " (a share, 3% or 0.1%)"));
        return false;
      }
    }
    auto add = [&said](const std::string &part) { said += (said.empty() ? "" : ", ") + part; };
    if (imperfection.jitter > 0) add("jitter " + percent(imperfection.jitter));
    if (imperfection.drop > 0) add("drop " + percent(imperfection.drop));
    if (imperfection.bias != 0) add("bias " + text::hz(imperfection.bias));
    if (imperfection.lateNs > 0) add("late " + text::durationText(imperfection.lateNs));
    // Only settings that differ from zero are listed, so "sensor 1 jitter 0% drop 0%" is reported
    // as perfect.
    said = said.empty() ? "perfect" : said;
  }
  Simulator *simulator = simulatorFor(engine, "sensor");
  if (simulator == nullptr) {
    return false;
  }
  std::string why;
  if (!simulator->setImperfection(static_cast<uint8_t>(*type), imperfection, &why)) {
    engine.fail("sensor: " + why);
    return false;
  }
  engine.note(text::typeName(static_cast<uint8_t>(*type)) + " from now on: " + said);
  return true;
}

// Builds the fault and the sentence describing it side by side, then injects the fault once the
// whole line has been accepted. A kind whose arguments don't fit falls through to the usage error,
// with the simulator untouched.
bool faultVerb(Engine &engine, const ScriptLine &line) {
  const std::vector<std::string> &w = line.words;
  const char usage[] =
      "fault: expected fault heap-refuse|send-fail after N [for M], fault heap-refuse|send-fail "
      "every N, fault max-message-size N, or fault clear";
  if (w.size() < 2) {
    engine.fail(usage);
    return false;
  }
  const std::string kind = text::lower(w[1]);
  RuntimeFault fault;
  std::string said;
  // A word that is absent and a word that is not a number both give nullopt, so the conditions
  // below can ask for an index without first checking the count.
  auto number = [&](size_t i) { return i < w.size() ? text::parseUnsigned(w[i]) : std::nullopt; };
  if (kind == "clear" && w.size() == 2) {
    fault.kind = RuntimeFault::Kind::kClear;
    said = "no runtime faults";
  } else if (kind == "max-message-size" && w.size() == 3 && number(2) && *number(2) <= UINT32_MAX) {
    // The value was compared with UINT32_MAX in the condition, so the narrowing below can't lose
    // bits. Zero is accepted as a limit.
    fault.kind = RuntimeFault::Kind::kMaxMessageSize;
    fault.maxMessageSize = static_cast<uint32_t>(*number(2));
    said = "messages to the host over " + w[2] + " bytes fail";
  } else if (kind == "heap-refuse" || kind == "send-fail") {
    fault.kind =
        kind == "heap-refuse" ? RuntimeFault::Kind::kHeapRefuse : RuntimeFault::Kind::kSendFail;
    const std::string what = kind == "heap-refuse" ? "heap block" : "send";
    const std::string how = w.size() > 2 ? text::lower(w[2]) : "";
    // Zero is refused here, since "every 0" would name no send or block to fail.
    if (how == "every" && w.size() == 4 && number(3) && *number(3) > 0) {
      fault.every = *number(3);
      said = "every " + w[3] + "th " + what + " from now on fails";
    } else if (how == "after" && (w.size() == 4 || (w.size() == 6 && text::lower(w[4]) == "for")) &&
               number(3) && (w.size() == 4 || (number(5) && *number(5) > 0))) {
      // N may be 0, which starts the failures at once, but M must be above 0 because a count of 0
      // is what stands for no limit. "fault send-fail after 2 for 3" sets after to 2 and count to
      // 3, and reads "after 2 more sends, the next 3 fail"; without "for 3" the count is 0 and it
      // reads "every one fails".
      fault.after = *number(3);
      fault.count = w.size() == 6 ? *number(5) : 0;
      said = "after " + w[3] + " more " + what + "s, " +
             (fault.count ? "the next " + w[5] : std::string("every one")) + " fail" +
             (fault.count == 1 || !fault.count ? "s" : "");
    } else {
      engine.fail(usage);
      return false;
    }
  } else {
    engine.fail(usage);
    return false;
  }
  Simulator *simulator = simulatorFor(engine, "fault");
  if (simulator == nullptr) {
    return false;
  }
  std::string why;
  if (!simulator->injectFault(fault, &why)) {
    engine.fail("fault: " + why);
    return false;
  }
  engine.note("fault: " + said);
  return true;
}

bool hubClockVerb(Engine &engine, const ScriptLine &line) {
  const std::vector<std::string> &w = line.words;
  const char usage[] =
      "hub: expected hub clock offset D [drift P ppm]: D host time minus hub time (100ms: the "
      "hub behind, -100ms: ahead), P how much faster the hub's clock runs";
  // The word count is tested first, so short-circuiting keeps the later indexes within the line.
  // Four words carry an offset alone; seven add the drift, whose number is the sixth word.
  const bool shape = (w.size() == 4 || (w.size() == 7 && text::lower(w[4]) == "drift" &&
                                        text::lower(w[6]) == "ppm")) &&
                     text::lower(w[1]) == "clock" && text::lower(w[2]) == "offset";
  if (!shape) {
    engine.fail(usage);
    return false;
  }
  const auto offset = parseSignedDuration(w[3]);
  if (!offset) {
    engine.fail("hub: '" + text::clip(w[3]) + "' is not an offset (a duration, 100ms or -100ms)");
    return false;
  }
  // Leaving the drift out means a drift of 0, not the drift set before: a later line with just an
  // offset also clears it.
  const auto drift = w.size() == 7 ? text::parseDecimal(w[5]) : std::optional<double>(0.0);
  if (!drift) {
    engine.fail("hub: '" + text::clip(w[5]) + "' is not a drift in ppm (a number, 50 or -20)");
    return false;
  }
  Simulator *simulator = simulatorFor(engine, "hub");
  if (simulator == nullptr) {
    return false;
  }
  std::string why;
  if (!simulator->setHubClock(*offset, *drift, &why)) {
    engine.fail("hub: " + why);
    return false;
  }
  // The engine is told only after the simulator has accepted the clock, so a refused setting
  // doesn't leave the two holding different offsets.
  engine.hubClockSet(*offset, *drift);
  // The negation is done in unsigned arithmetic because negating the most negative signed value
  // would overflow. An offset of -100ms gives a magnitude of 100 ms, and the sign survives in the
  // words "ahead of".
  const uint64_t magnitude =
      *offset < 0 ? 0 - static_cast<uint64_t>(*offset) : static_cast<uint64_t>(*offset);
  engine.note("hub clock from now on: " +
              (*offset == 0 ? std::string("with the host's")
                            : text::durationText(magnitude) +
                                  (*offset > 0 ? " behind" : " ahead of") + " the host's") +
              (*drift != 0
                   ? ", " + std::string(*drift > 0 ? "+" : "") + text::hz(*drift) + " ppm faster"
                   : std::string()));
  return true;
}

}  // namespace orvelt::session

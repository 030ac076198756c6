// Copyright 2026 The ORVELT Authors.
//
// The session verbs: one table of name, arguments, usage and handler, from which dispatch,
// the tool's help and the manual's table come. A handler reads its line's arguments into a
// typed command and runs it on the engine.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "engine.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::lower;

namespace {

using Handler = bool (*)(Engine &, const ScriptLine &);

// Turns a split script line into a call on the engine, with one table serving both execution and
// the help texts. dispatch finds the row by the line's first word; a row with a handler gets the
// whole line, and a row without one sends its fixed message type. Handlers check the arguments,
// report a bad one through engine.fail and return false, and reach the engine's action only once
// the arguments have been read. The line must hold at least the verb itself, since words[0] is
// read unchecked.
struct Verb {
  const char *name;
  // Empty, not null, when there are none: the help builders read its first character to decide
  // whether a space is needed.
  const char *arguments;
  // May hold Markdown backticks, which the manual's table keeps and the help texts strip.
  const char *usage;
  // Null sends the row through noArguments with messageType.
  Handler handler;
  // Ignored when handler is set; those rows hold 0.
  uint32_t messageType;  // for the verbs that send one command without arguments
};

// Leaves out the verb: "configure accel 50" has three words and gives 2. With no words at all the
// unsigned subtraction would wrap to a huge count.
size_t argumentCount(const ScriptLine &line) { return line.words.size() - 1; }

// Extra words are refused before anything is sent, so "reset now" does not reset.
bool noArguments(Engine &engine, const ScriptLine &line, uint32_t type) {
  if (argumentCount(line) != 0) {
    engine.fail(line.words[0] + ": takes no arguments");
    return false;
  }
  return engine.command(type);
}

// A sensor as a command names it: handle:N, or a type as find takes it.
std::optional<SensorRef> sensorArgument(Engine &engine, const std::string &word) {
  // One of handle and type is filled in below; the other keeps its default, which tells the engine
  // how the sensor was named.
  SensorRef ref;
  // The prefix matches in any case and is 7 characters long, hence substr(7). Once it is seen, a
  // bad number fails here and is not tried as a type name, so the message speaks of handles.
  if (lower(word).rfind("handle:", 0) == 0) {
    if (auto v = text::parseUnsigned(word.substr(7), UINT32_MAX)) {
      ref.handle = static_cast<uint32_t>(*v);
      return ref;
    }
    engine.fail("'" + text::clip(word) + "' is not a handle (handle:1001)");
    return std::nullopt;
  }
  const auto type = text::parseSensorType(word);
  if (!type) {
    engine.fail("'" + text::clip(word) + "' is not a sensor type number or name, nor handle:N");
    return std::nullopt;
  }
  ref.type = *type;
  return ref;
}

// Takes its error text from sensorTypeOf through why, where sensorArgument words its own.
bool findVerb(Engine &engine, const ScriptLine &line) {
  if (argumentCount(line) != 1) {
    engine.fail("find: expected one sensor type, as a number or a name (find accel)");
    return false;
  }
  std::string why;
  const auto type = sensorTypeOf(line.words[1], &why);
  if (!type) {
    engine.fail("find: " + why);
    return false;
  }
  return engine.find(*type);
}

// Serves both status and release; the table's lambdas choose with the flag, and words[0] puts the
// right verb in the message.
bool sensorVerb(Engine &engine, const ScriptLine &line, bool release) {
  if (argumentCount(line) != 1) {
    engine.fail(line.words[0] + ": expected one sensor (a type number, a name, or handle:N)");
    return false;
  }
  const auto ref = sensorArgument(engine, line.words[1]);
  if (!ref) {
    return false;
  }
  return release ? engine.release(*ref) : engine.status(*ref);
}

// A rate in Hz: a decimal number from 0 to 4194303, or default (as 0: the sensor's default
// rate). A rate that is not 0 but rounds to 0 at the link's 1/1024 Hz would silently ask for
// the default, so it is refused.
std::optional<double> rateArgument(Engine &engine, const std::string &verb,
                                   const std::string &word) {
  if (lower(word) == "default") {
    return 0.0;
  }
  const auto hz = text::parseDecimal(word);
  // The link carries the rate in 1/1024 Hz units in 32 bits: 4194303 Hz is 4294966272 units and
  // fits, 4194304 Hz is 4294967296 and does not. signbit also refuses -0, which a "less than 0"
  // test would let through.
  if (!hz || std::signbit(*hz) || *hz * 1024.0 > 4294967295.0) {
    engine.fail(verb + ": expected a rate in Hz from 0 to 4194303, or default, got '" +
                text::clip(word) + "'");
    return std::nullopt;
  }
  // True for 0, 0.0 or 00, which ask for the default on purpose. 0.0001 has another digit, and at
  // about 0.1 units it rounds to 0, so it is refused below.
  const bool writtenAsZero = word.find_first_not_of("0.") == std::string::npos;
  if (proto::hzToRate(*hz) == 0 && !writtenAsZero) {
    engine.fail(verb + ": " + text::clip(word) +
                " Hz rounds to rate 0, the default rate; the slowest rate is 1/1024 Hz "
                "(0.0009765625), and 0 or default asks for the default");
    return std::nullopt;
  }
  return hz;
}

// Serves configure and rate-change, which differ in the rateChange flag. "configure accel 50
// 100ms" gives hz 50 and latencyNs 100000000, and next ends at 4, the number of words.
bool configureVerb(Engine &engine, const ScriptLine &line) {
  const std::string &verb = line.words[0];
  const std::string usage =
      verb + " <sensor> <rate in Hz> [latency] [mode], e.g. " + verb + " accel 50 100ms";
  const std::vector<std::string> &w = line.words;
  // The verb, sensor and rate are required; latency and mode add up to two more words.
  if (w.size() < 3 || w.size() > 5) {
    engine.fail("expected " + usage);
    return false;
  }
  ConfigureRequest request;
  request.rateChange = verb == "rate-change";
  const auto rateHz = rateArgument(engine, verb, w[2]);
  if (!rateHz) {
    return false;
  }
  request.hz = *rateHz;
  // Then [latency] [mode]: a latency has a unit (or is 0 or default), a mode is a name or
  // mode=N, so that neither is taken for the other.
  size_t next = 3;
  // next moves on only when the word is taken as a latency. Otherwise the same word is tried as a
  // mode, so "configure any-motion 0 one-shot" works with the latency left at its default.
  if (next < w.size()) {
    bool tooLarge = false;
    if (auto d = parseDuration(w[next], &tooLarge)) {
      request.latencyNs = *d;
      ++next;
    } else if (tooLarge) {
      engine.fail(verb + ": latency '" + text::clip(w[next]) + "' is over the largest, " +
                  kLargestDuration);
      return false;
    } else if (lower(w[next]) == "default") {
      // All ones stands for the default latency in the request, as opposed to 0.
      request.latencyNs = UINT64_MAX;
      // A bare number such as 100 stops here with a hint about units; left to the mode parser, it
      // would get a less helpful message.
      ++next;
    } else if (text::parseDecimal(w[next])) {
      engine.fail(verb + ": a latency needs a unit: '" + text::clip(w[next]) + "' could be " +
                  text::clip(w[next]) + "ms or " + text::clip(w[next]) +
                  "us; a mode is a name or mode=N");
      return false;
    }
  }
  if (next < w.size()) {
    const auto mode = text::parseMode(w[next]);
    if (!mode) {
      engine.fail(verb + ": '" + text::clip(w[next]) +
                  "' is neither a latency (100ms, 0, default) nor a mode (continuous, "
                  "passive-continuous, one-shot, passive-one-shot, done or mode=N)");
      return false;
    }
    request.mode = *mode;
    ++next;
  }
  // Catches a word left over after the mode, as in "configure accel 50 one-shot 100ms", where the
  // latency comes too late.
  if (next != w.size()) {
    engine.fail("expected " + usage);
    return false;
  }
  // Read last, so a bad rate, latency or mode is reported ahead of a bad sensor.
  const auto ref = sensorArgument(engine, w[1]);
  if (!ref) {
    return false;
  }
  request.sensor = *ref;
  return engine.configure(request);
}

// The bytes are optional: "raw 0x20000" sends an empty payload.
bool rawVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() < 2) {
    engine.fail("raw: expected raw <message type> <hex bytes>, e.g. raw 0x10005 01 00");
    return false;
  }
  const auto type = text::parseUnsigned(line.words[1], UINT32_MAX);
  if (!type) {
    engine.fail("raw: '" + text::clip(line.words[1]) +
                "' is not a message type (0x10005 or 65541)");
    return false;
  }
  // The words are joined before the check, so a pair may straddle a space: "0 100" reads as 0100.
  std::string hex;
  for (size_t i = 2; i < line.words.size(); ++i) {
    std::string w = line.words[i];
    // Each word may carry its own 0x, which must go before joining because x is not a hex digit.
    if (w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0) {
      w = w.substr(2);
    }
    hex += w;
  }
  // This check must come before the conversion: stoul throws on "gg" and reads "0g" as 0. An even
  // length also keeps each substr at two digits, so 0100ff becomes 1, 0, 255. The lambda takes
  // unsigned char because isxdigit is undefined for negative values.
  if (hex.size() % 2 != 0 ||
      !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    engine.fail("raw: expected bytes as pairs of hex digits (01 00 ff or 0100ff)");
    return false;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return engine.send(static_cast<uint32_t>(*type), bytes);
}

bool runVerb(Engine &engine, const ScriptLine &line) {
  if (argumentCount(line) != 1) {
    engine.fail("run: expected one duration (2s, 500ms, 1m)");
    return false;
  }
  // Tested ahead of the missing result, so that an oversized duration is reported as too large and
  // not as malformed.
  bool tooLarge = false;
  const auto duration = parseDuration(line.words[1], &tooLarge);
  if (tooLarge) {
    engine.fail("run: '" + text::clip(line.words[1]) + "' is over the largest duration, " +
                kLargestDuration);
    return false;
  }
  if (!duration) {
    engine.fail("run: '" + text::clip(line.words[1]) + "' is not a duration (2s, 500ms, 1m, 1h)");
    return false;
  }
  return engine.run(*duration);
}

// Declared ahead because the table points to helpVerb and helpVerb walks the table.
bool helpVerb(Engine &engine, const ScriptLine &line);

// clang-format off
const Verb kVerbs[] = {
    {"reset", "", "`NAPP_CMD_RESET_TESTAPP_V01`", nullptr, NAPP_CMD_RESET_TESTAPP_V01},
    {"info", "", "`NAPP_CMD_GET_TESTAPP_INFO_V01`", nullptr, NAPP_CMD_GET_TESTAPP_INFO_V01},
    {"enable", "", "`NAPP_CMD_EVENT_ENABLE_V01`: forwarding on", nullptr, NAPP_CMD_EVENT_ENABLE_V01},
    {"disable", "", "`NAPP_CMD_EVENT_DISABLE_V01`: forwarding off", nullptr, NAPP_CMD_EVENT_DISABLE_V01},
    {"find", "<type>", "`SENS_FIND`; the handle is remembered for that type", findVerb, 0},
    {"configure", "<sensor> <Hz> [latency] [mode]",
     "`SENS_REQUEST`; latency (with a unit) defaults to 0, mode to `continuous`", configureVerb, 0},
    {"rate-change", "<sensor> <Hz> [latency] [mode]", "`SENS_REQ_RATE_CHANGE`", configureVerb, 0},
    {"status", "<sensor>", "`SENS_GET_CUR_RATE`",
     [](Engine &e, const ScriptLine &l) { return sensorVerb(e, l, false); }, 0},
    {"release", "<sensor>", "`SENS_RELEASE`",
     [](Engine &e, const ScriptLine &l) { return sensorVerb(e, l, true); }, 0},
    {"trigger", "", "`SENS_TRIG_ON_DEMAND`", nullptr, NAPP_CMD_SENS_TRIG_ON_DEMAND_V01},
    {"run", "<duration>", "advances the clock, delivering the sensor events that fall due",
     runVerb, 0},
    {"raw", "<message type> <hex bytes>", "any message, e.g. `raw 0x10405 01000000` or `raw 0x20000`",
     rawVerb, 0},
    {"expect", "...", "checks the last response or the stream so far (below)", expect, 0},
    {"sensors", "", "lists the simulated sensors: type, names, handle, rates, modes", sensorsVerb, 0},
    {"sensor", "<type> [jitter P%] [drop P%] [bias V] [late D]",
     "makes a simulated sensor imperfect from now on (`sensor <type> perfect` undoes it), e.g. "
     "`sensor accel jitter 3% drop 0.1%`; `sensor <type> feed FILE [loop|stop]` feeds it from "
     "a recording or a CSV file; `sensor <type> signal moving|still` sets the device turning "
     "(and the weather changing) or lying still, as it is by default; `sensor <type> deliver "
     "at-window-end` delivers each batch at its window's end and `sensor <type> release "
     "drop-pending` makes a release drop the readings not yet delivered, as some frameworks do",
     imperfectionVerb, 0},
    {"fault", "<kind> ...",
     "a runtime fault from now on: `heap-refuse` or `send-fail` with `after N [for M]` or "
     "`every N`; `max-message-size N`; `clear`",
     faultVerb, 0},
    {"load", "<file>",
     "loads the nanoapp in the file in place of the one running, fresh (the simulator in "
     "process; a device through the daemon, which must allow it)", loadVerb, 0},
    {"unload", "",
     "releases the sensors the session configured, then unloads the nanoapp: it ends, later "
     "commands go unanswered",
     unloadVerb, 0},
    {"hub", "clock offset <D> [drift <P> ppm]",
     "sets the simulated hub's clock from now on: host time minus hub time (`100ms`: the hub "
     "behind) and how much faster it runs, e.g. `hub clock offset -100ms drift 50 ppm`",
     hubClockVerb, 0},
    {"summary", "", "shows the summary as it stands, its figures and checks; the session goes on",
     [](Engine &e, const ScriptLine &l) {
       if (argumentCount(l) != 0) {
         e.fail("summary: takes no arguments");
         return false;
       }
       // Runs without finishing the session, so later lines go on adding to the same figures.
       e.interimSummary();
       return true;
     }, 0},
    {"help", "[verb]", "lists these commands, or one command's whole grammar", helpVerb, 0},
};
// clang-format on

bool helpVerb(Engine &engine, const ScriptLine &line) {
  if (argumentCount(line) > 1) {
    engine.fail("help: expected no argument or one command's name");
    return false;
  }
  if (argumentCount(line) == 1) {
    const std::string &name = line.words[1];
    for (const Verb &v : kVerbs) {
      if (name == v.name) {
        std::string usage = v.usage;
        // remove only shifts the kept characters forward; erase then cuts the leftover tail.
        usage.erase(std::remove(usage.begin(), usage.end(), '`'), usage.end());
        // Null for a verb with no longer text, hence the test before it is made into a string.
        const char *detail = verbDetail(name);
        engine.note(std::string(v.name) + (*v.arguments ? " " : "") + v.arguments + ": " + usage +
                    (detail ? std::string("\n") + detail : ""));
        return true;
      }
    }
    engine.fail("help: no command '" + text::clip(name) + "'; help lists them");
    return false;
  }
  std::string help = verbHelp();
  help.pop_back();  // the note is one line, ending where the list does
  engine.note("session commands:\n" + help);
  return true;
}

}  // namespace

// Names are compared exactly, case included. The result is the handler's own: false after a
// refused argument, else what the engine call returned.
bool dispatch(Engine &engine, const ScriptLine &line) {
  const std::string &name = line.words[0];
  for (const Verb &verb : kVerbs) {
    if (name == verb.name) {
      return verb.handler ? verb.handler(engine, line)
                          : noArguments(engine, line, verb.messageType);
    }
  }
  // Built from the table, so a new row shows up in the message by itself: commas between names and
  // "or" before the last.
  std::string names;
  const size_t n = std::size(kVerbs);
  for (size_t i = 0; i < n; ++i) {
    names += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kVerbs[i].name);
  }
  engine.fail("unknown command '" + text::clip(name) + "'; expected " + names);
  return false;
}

// Hands out the descriptive columns; handler and messageType stay private to dispatch.
std::vector<VerbInfo> verbs() {
  std::vector<VerbInfo> all;
  for (const Verb &v : kVerbs) {
    all.push_back({v.name, v.arguments, v.usage});
  }
  return all;
}

std::string verbTableMarkdown() {
  std::string table = "| Command | Sends / does |\n|---|---|\n";
  for (const Verb &v : kVerbs) {
    // The leading space is added only when there are arguments, so reset is not followed by a
    // blank inside its backticks.
    const std::string args = *v.arguments ? std::string(" ") + v.arguments : "";
    table += "| `" + std::string(v.name) + args + "` | " + v.usage + " |\n";
  }
  return table;
}

// Each verb's line ends in a newline, the last included; helpVerb relies on that when it removes
// one character.
std::string verbHelp() {
  std::string help;
  for (const Verb &v : kVerbs) {
    std::string head = std::string(v.name) + (*v.arguments ? " " : "") + v.arguments;
    // Pads to column 46, with at least two spaces before the usage. "run <duration>" has 14
    // characters and is filled to 46; the head of sensor has 53 and grows to 55, so its usage
    // starts further right and is not cut.
    head.resize(std::max<size_t>(head.size() + 2, 46), ' ');
    std::string usage = v.usage;
    usage.erase(std::remove(usage.begin(), usage.end(), '`'), usage.end());
    help += "  " + head + usage + "\n";
  }
  return help;
}

}  // namespace orvelt::session

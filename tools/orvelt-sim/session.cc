// Copyright 2026 The ORVELT Authors.
#include "session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "orvelt_host/protocol.h"

namespace orvelt::tool {

namespace proto = orvelt::host;
using nlohmann::json;

namespace {

// Times and durations here are uint64_t counts of nanoseconds, so these scales convert by plain
// integer multiplication or exact division; only seconds() and fractional durations go through
// double.
constexpr uint64_t kNs = 1;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::optional<uint64_t> parseUnsigned(const std::string &text, uint64_t max = UINT64_MAX) {
  // strtoull would accept a sign and wrap a negative number, so "-1" would come back as the
  // largest value. A leading sign is refused here, before the conversion.
  if (text.empty() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the base, so 0x10005 and 65541 name the same message type. Text
  // after the digits leaves end short of the terminator and is refused below.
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
  // Besides trailing text this refuses "inf", "nan" and numbers too large for a double. Negative
  // numbers and exponents such as 1e3 pass, so callers that need a non-negative value check for it
  // themselves.
  if (*end != '\0' || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Splits a line into words; "double quotes" keep spaces, # starts a comment outside them.
std::optional<std::vector<std::string>> splitWords(const std::string &line, std::string *error) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that "" yields an empty word, where blank space yields none.
  // Quotes may also open inside a word: a"b c"d is the single word ab cd.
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
    if (c == '#') {
      // Leaves the loop rather than returning, so a word that the comment mark touches is still
      // pushed below: accel#note gives accel.
      break;
    }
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

// For output only, since the division goes through double. With the default six decimals 1500000
// ns reads 0.001500; batch times ask for nine, which shows single nanoseconds.
std::string seconds(uint64_t ns, int decimals = 6) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.*f", decimals, static_cast<double>(ns) / kSecond);
  return text;
}

// Six significant digits, for display. Checks and expectations compare the doubles themselves, so
// two values that print alike can still differ.
std::string hz(double v) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.6g", v);
  return text;
}

// The width is a minimum, not a limit: 5 prints as 0x0005, while 65541 needs five digits and
// prints as 0x10005.
std::string hex32(uint32_t v, int width = 4) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*" PRIX32, width, v);
  return text;
}

// Uses the largest unit that divides the value exactly, so nothing is rounded: 2000000000 is "2
// s", but 1500000000 is "1500 ms". All ones is tested first because that is the value the latency
// word "default" stands for in configureCommand.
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

// Names match in any letter case. A plain number is accepted as well, so a session can send a mode
// value that the table does not hold; modeText then prints it as "mode N".
std::optional<uint32_t> parseMode(const std::string &text) {
  for (const ModeName &m : kModes) {
    if (lower(text) == m.name) {
      return m.mode;
    }
  }
  if (auto v = parseUnsigned(text, UINT32_MAX)) {
    return static_cast<uint32_t>(*v);
  }
  return std::nullopt;
}

std::string modeText(uint32_t mode) {
  for (const ModeName &m : kModes) {
    if (m.mode == mode) {
      return m.name;
    }
  }
  return "mode " + std::to_string(mode);
}

// Comparison operators of expect.
enum class Op { kEq, kNe, kLt, kLe, kGt, kGe };
std::optional<Op> parseOp(const std::string &text) {
  static const std::pair<const char *, Op> kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe},
                                                     {"<", Op::kLt},  {"<=", Op::kLe},
                                                     {">", Op::kGt},  {">=", Op::kGe}};
  for (const auto &[name, op] : kOps) {
    if (text == name) {
      return op;
    }
  }
  return std::nullopt;
}
template <typename T>
bool compare(T a, Op op, T b) {
  // Both operands share one type, so nothing is converted inside. Stream counters and rates are
  // compared as double, the fields of a response as uint64_t.
  switch (op) {
    case Op::kEq:
      return a == b;
    case Op::kNe:
      return a != b;
    case Op::kLt:
      return a < b;
    case Op::kLe:
      return a <= b;
    case Op::kGt:
      return a > b;
    case Op::kGe:
      return a >= b;
  }
  return false;
}

std::string sensorNameOf(const vrx_sensorInfo_v01 &si) {
  // The length comes from the record, so it is limited to the size of the array before it is used.
  // The name is taken by length and needs no terminator.
  const size_t n = std::min<size_t>(si.sensorName_len, sizeof(si.sensorName));
  return std::string(reinterpret_cast<const char *>(si.sensorName), n);
}

// A command's protocol name without its prefix and version suffix: SENS_FIND for
// NAPP_CMD_SENS_FIND_V01.
std::string shortCommandName(uint32_t type) {
  const char *name = proto::commandName(type);
  // A type without a protocol name still gets a readable label, its number in hex.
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

json toJson(const vrx_napp_evt_msg_s_v01 &r) {
  const vrx_sensorInfo_v01 &si = r.si;
  // num_supportedRates is written as it was received, while the supportedRates list is cut to 32
  // entries. The two can therefore disagree when a record claims more.
  return {
      {"rc", r.rc},
      {"napp_version", r.napp_version},
      {"sensorHandle", r.sensorHandle},
      {"si",
       {{"sensorName_len", si.sensorName_len},
        {"sensorName", sensorNameOf(si)},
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

// times runs parallel to the samples and must hold at least samples_len entries, as times[i] is
// read for each sample. onBatch builds both from the same batch.
json toJson(const vrx_sensor_event_msg_v01 &b, const std::vector<uint64_t> &times) {
  // A default json value is null; starting from an array makes a batch without samples print an
  // empty list.
  json samples = json::array();
  for (uint32_t i = 0; i < b.samples_len; ++i) {
    const vrx_sens_sample_s_v01 &s = b.samples[i];
    samples.push_back(
        {{"deltaTime", s.deltaTime}, {"x", s.x}, {"y", s.y}, {"z", s.z}, {"t_ns", times[i]}});
  }
  return {{"hub_id", b.hub_id},
          {"app_id", b.app_id},
          {"sensorType", b.sensorType},
          {"numAxis", b.numAxis},
          {"samplesInfo",
           {{"numSamples", b.samplesInfo.numSamples},
            {"numFlushes", b.samplesInfo.numFlushes},
            {"biasBits", b.samplesInfo.biasBits},
            {"interrupt", b.samplesInfo.interrupt}}},
          {"firstSampleTs", b.firstSampleTs},
          {"samples_len", b.samples_len},
          {"samples", samples}};
}

}  // namespace

// Returns nanoseconds. Zero is the one number allowed without a unit, so a bare "100" is no
// duration, and configureCommand can go on to try it as a mode.
std::optional<uint64_t> parseDuration(const std::string &text) {
  if (text == "0") {
    return 0;
  }
  // The first unit that matches the end of the text decides, so "ns", "us" and "ms" must come
  // before "s". Were "s" tried first, 100ms would leave "100m" as its number and be refused.
  static const std::pair<const char *, uint64_t> kUnits[] = {
      {"ns", kNs},           {"us", kUs},         {"ms", kMs},          {"s", kSecond},
      {"min", 60 * kSecond}, {"m", 60 * kSecond}, {"h", 3600 * kSecond}};
  for (const auto &[unit, scale] : kUnits) {
    const size_t n = std::strlen(unit);
    if (text.size() <= n || text.compare(text.size() - n, n, unit) != 0) {
      continue;
    }
    // Digits with at most one decimal point: no sign, exponent or spaces.
    const std::string number = text.substr(0, text.size() - n);
    // A word that merely ends like a unit is refused here. "continuous" ends in "us" and leaves
    // "continuo", so configureCommand sees that it is not a latency and reads it as a mode.
    if (number.empty() || number == "." ||
        number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1) {
      return std::nullopt;
    }
    if (auto whole = parseUnsigned(number)) {
      // Whole numbers stay in integer arithmetic, which is exact where a double would round.
      // Dividing first tests for overflow without causing it.
      if (*whole > UINT64_MAX / scale) {
        return std::nullopt;
      }
      return *whole * scale;
    }
    // Reached when the integer parser refuses the number, as with a decimal point: 1.5s becomes
    // 1.5 * 1000000000 = 1500000000. Fractions of a nanosecond are rounded to the nearest.
    const auto v = parseDecimal(number);
    if (!v || *v < 0 || *v * static_cast<double>(scale) >= 1.8e19) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(std::llround(*v * static_cast<double>(scale)));
  }
  return std::nullopt;
}

// --- Session state ------------------------------------------------------------------------------

struct Session::Line {
  std::string source;
  int number = 0;
  std::string text;
  std::vector<std::string> words;
  // The "source:number" prefix that error messages and JSON records carry, so that a failure can
  // be traced to its script line.
  std::string where() const { return source + ":" + std::to_string(number); }
};

struct Session::Response {
  uint32_t type = 0;
  vrx_napp_evt_msg_s_v01 record{};
};

// What the host has seen of one sensor type's stream.
struct Session::Track {
  uint8_t type = 0;
  // Looked up once, when track() creates the record. Code that reads the simulated sensor's model,
  // status or statistics through it must test for -1 first.
  int world = -1;  // index in the simulated world, -1 when it has no such sensor
  bool configured = false;
  // Readings delivered to the nanoapp while events were enabled, with an occurrence counting as 1.
  // It is the number report() expects in received for a forwarded type.
  uint64_t whileForwarding = 0;
  uint64_t received = 0;
  uint64_t batches = 0;
  uint64_t gaps = 0;
  // Samples whose time is equal to or earlier than the latest time already seen.
  uint64_t overlaps = 0;
  std::vector<std::string> problems;
  // The time line: the last sample's time, and the last change of configuration or
  // forwarding, across which a step is not judged against one interval.
  bool haveLast = false;
  uint64_t lastTime = 0;
  // Set by configureCommand when the nanoapp accepts a configuration. A step between samples on
  // both sides of it is not tested for gaps; other steps use the interval of their own side.
  uint64_t boundary = 0;
  uint64_t intervalBefore = 0;  // in force before the boundary; 0 when none
  uint64_t intervalAfter = 0;
  // Since the last accepted configuration, for the measured rate: the steps between samples
  // received one after the other (none across a pause in forwarding).
  uint64_t segmentStart = 0;
  // Number and total length of the steps in the segment. The measured rate is stepCount * 1e9 /
  // stepSum: 100 steps adding up to 2000000000 ns give 50 Hz.
  uint64_t stepCount = 0;
  uint64_t stepSum = 0;
  double requestedHz = 0;
  double inForceHz = 0;
  std::ofstream csv;
};

Session::Session(SessionOptions options, std::ostream &out, std::ostream &err)
    : options_(std::move(options)), out_(out), err_(err) {}

Session::~Session() {
  // The nanoapp ends and unloads before the world and the runtime it calls go.
  app_.reset();
  world_.reset();
  runtime_.reset();
}

uint64_t Session::now() const { return world_ ? world_->now() : 0; }

// Has to succeed before lines are run. The runtime comes first because the world is built on a
// reference to it, and the nanoapp is loaded last, once both exist.
bool Session::start(std::string *error) {
  runtime_ = std::make_unique<sim::Runtime>();
  // A session may run for hours: keep no call log, and take messages as they come.
  runtime_->settings().logCalls = false;
  sim::SensorWorld::Options worldOptions;
  worldOptions.seed = options_.seed;
  world_ = std::make_unique<sim::SensorWorld>(*runtime_, worldOptions);
  app_ = sim::Nanoapp::load(options_.nanoapp, error);
  if (app_ == nullptr) {
    return false;
  }
  if (!app_->start()) {
    *error = options_.nanoapp + ": nanoappStart returned false";
    return false;
  }
  if (!options_.csvDir.empty()) {
    // The error_code overload reports failure through ec instead of throwing, so the message can
    // go back through error like the others.
    std::error_code ec;
    std::filesystem::create_directories(options_.csvDir, ec);
    if (ec) {
      *error = "cannot create " + options_.csvDir + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// A failed line does not stop the script. Failures add up in failures_, which decides the result
// of finish(). Lines are numbered from 1.
void Session::runScript(std::istream &in, const std::string &source) {
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    runLine(line, source, ++number);
  }
}

// For errors tied to a script line: counts the failure and reports it. emitError only reports, so
// its callers adjust failures_ themselves where the problem should count.
void Session::fail(const Line &line, const std::string &what) {
  ++failures_;
  emitError(line.where(), what);
}

void Session::emitError(const std::string &where, const std::string &what) {
  err_ << where << ": " << what << "\n";
  // In JSON mode the error also goes to the output stream as a record, which keeps it in order
  // with the responses and batches around it.
  if (options_.json) {
    out_ << json{{"kind", "error"}, {"where", where}, {"message", what}}.dump() << "\n";
  }
}

// Returns whether the line was understood and carried out. For a command that means it was sent,
// even if the nanoapp answers with an error code; for expect it is the verdict. Blank and comment
// lines succeed.
bool Session::runLine(const std::string &text, const std::string &source, int lineNumber) {
  Line line;
  line.source = source;
  line.number = lineNumber;
  line.text = text;
  if (!app_) {
    fail(line, "no nanoapp is running");
    return false;
  }
  std::string error;
  auto words = splitWords(text, &error);
  if (!words) {
    fail(line, error);
    return false;
  }
  if (words->empty()) {
    return true;
  }
  line.words = std::move(*words);
  return dispatch(line);
}

std::string Session::typeName(uint8_t type) const {
  // The invalid type gets the numbered form even if the protocol library has a name for it. The
  // same text names the CSV files, and sensorType() reads the "typeN" form back.
  const char *name = type == SENS_TYPE_INVALID_V01 ? nullptr : proto::sensorTypeShortName(type);
  return name == nullptr ? "type" + std::to_string(type) : name;
}

// A sensor type as the protocol library reads it (a number, a short or protocol name), or
// typeNN as the summary names a type without a protocol name. Commands carry the whole 32-bit
// field; the nanoapp and the runtime read its low byte.
std::optional<uint32_t> Session::sensorType(const std::string &text) const {
  if (auto type = proto::parseSensorType(text)) {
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

// Creates the record on first use, so any part of the session may ask for a type in whatever
// order. Records are held by pointer, and the returned reference stays good when others are added.
Session::Track &Session::track(uint8_t type) {
  auto &slot = tracks_[type];
  if (!slot) {
    slot = std::make_unique<Track>();
    slot->type = type;
    slot->world = world_ ? world_->indexOfType(type) : -1;
    if (!options_.csvDir.empty()) {
      const std::string path = options_.csvDir + "/" + typeName(type) + ".csv";
      // The slot is already filled at this point, so a file that cannot be opened is reported once
      // and not retried. onBatch then skips it because the stream is not open.
      slot->csv.open(path);
      if (!slot->csv) {
        emitError(path, "cannot write the CSV file");
      } else {
        slot->csv << "time_ns,x,y,z\n";
      }
    }
  }
  return *slot;
}

bool Session::dispatch(Line &line) {
  const std::string &verb = line.words[0];
  const size_t args = line.words.size() - 1;
  // Shared by the commands made of a verb alone. The command object is built before the argument
  // check, but it is sent only if the check passes.
  auto noArgs = [&](const proto::Command &cmd) {
    if (args != 0) {
      fail(line, verb + ": takes no arguments");
      return false;
    }
    send(cmd);
    return true;
  };
  if (verb == "reset") {
    return noArgs(proto::resetTestApp());
  }
  if (verb == "info") {
    return noArgs(proto::getTestAppInfo());
  }
  if (verb == "enable") {
    return noArgs(proto::enableEvents());
  }
  if (verb == "disable") {
    return noArgs(proto::disableEvents());
  }
  if (verb == "trigger") {
    return noArgs(proto::triggerOnDemand());
  }
  if (verb == "find") {
    if (args != 1) {
      fail(line, "find: expected one sensor type, as a number or a name (find accel)");
      return false;
    }
    const auto type = sensorType(line.words[1]);
    if (!type) {
      fail(line, "find: '" + line.words[1] + "' is not a sensor type number or name");
      return false;
    }
    send(proto::findSensor(*type));
    return true;
  }
  if (verb == "configure") {
    return configureCommand(line, NAPP_CMD_SENS_REQUEST_V01);
  }
  if (verb == "rate-change") {
    return configureCommand(line, NAPP_CMD_SENS_REQ_RATE_CHANGE_V01);
  }
  if (verb == "status") {
    return sensorCommand(line, NAPP_CMD_SENS_GET_CUR_RATE_V01);
  }
  if (verb == "release") {
    return sensorCommand(line, NAPP_CMD_SENS_RELEASE_V01);
  }
  if (verb == "run") {
    return runCommand(line);
  }
  if (verb == "raw") {
    return rawCommand(line);
  }
  if (verb == "expect") {
    return expectCommand(line);
  }
  fail(line, "unknown command '" + verb +
                 "'; expected reset, info, enable, disable, find, configure, rate-change, "
                 "status, release, trigger, run, raw or expect");
  return false;
}

// Turns the sensor word of a command into a handle. "handle:N" is used as given and need not come
// from a find; a type uses the handle remembered from an earlier find, or sends one now. Failures
// are reported here, so callers just return.
std::optional<uint32_t> Session::handleFor(Line &line, const std::string &sensor) {
  if (lower(sensor).rfind("handle:", 0) == 0) {
    if (auto v = parseUnsigned(sensor.substr(7), UINT32_MAX)) {
      return static_cast<uint32_t>(*v);
    }
    fail(line, "'" + sensor + "' is not a handle (handle:1001)");
    return std::nullopt;
  }
  const auto type = sensorType(sensor);
  if (!type) {
    fail(line, "'" + sensor + "' is not a sensor type number or name, nor handle:N");
    return std::nullopt;
  }
  // handles_ is keyed by the low byte, as onResponse stores it, while the find command below
  // carries the full 32-bit value.
  const auto lowByte = static_cast<uint8_t>(*type);
  auto it = handles_.find(lowByte);
  if (it != handles_.end()) {
    return it->second;
  }
  // Not found yet: find it first, as a host would.
  send(proto::findSensor(*type));
  // send() handles the answer before it returns, so a successful find has already filled handles_
  // through onResponse. This extra command also prints its own response and replaces last_.
  it = handles_.find(lowByte);
  if (it == handles_.end()) {
    fail(line,
         "no sensor of type " + std::to_string(*type) + " (" + typeName(lowByte) + ") was found");
    return std::nullopt;
  }
  return it->second;
}

bool Session::sensorCommand(Line &line, uint32_t type) {
  if (line.words.size() != 2) {
    fail(line, line.words[0] + ": expected one sensor (a type number, a name, or handle:N)");
    return false;
  }
  const auto handle = handleFor(line, line.words[1]);
  if (!handle) {
    return false;
  }
  send(type == NAPP_CMD_SENS_RELEASE_V01 ? proto::release(*handle)
                                         : proto::getCurrentRate(*handle));
  return true;
}

bool Session::configureCommand(Line &line, uint32_t type) {
  const std::string &verb = line.words[0];
  const std::string usage =
      verb + " <sensor> <rate in Hz> [latency] [mode], e.g. " + verb + " accel 50 100ms";
  if (line.words.size() < 3 || line.words.size() > 5) {
    fail(line, "expected " + usage);
    return false;
  }
  const auto rateHz = parseDecimal(line.words[2]);
  // The rate times 1024 must fit in 32 bits: 4194303 Hz gives 4294966272, while 4194304 Hz would
  // give 4294967296, one more than the field can hold.
  if (!rateHz || *rateHz < 0 || *rateHz * 1024.0 > 4294967295.0) {
    fail(line, verb + ": expected a rate in Hz from 0 to 4194303, got '" + line.words[2] + "'");
    return false;
  }
  uint64_t latency = 0;
  uint32_t mode = CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS;
  // Index of the first word not yet used. Latency and mode are both optional, and a word that is
  // no latency is left for the mode, so "accel 50 one-shot" works with the latency left at 0.
  size_t next = 3;
  if (next < line.words.size()) {
    if (auto d = parseDuration(line.words[next])) {
      latency = *d;
      ++next;
    } else if (lower(line.words[next]) == "default") {
      latency = UINT64_MAX;
      ++next;
    }
  }
  if (next < line.words.size()) {
    const auto m = parseMode(line.words[next]);
    if (!m) {
      fail(line, verb + ": '" + line.words[next] +
                     "' is neither a latency (100ms, 0) nor a mode (continuous, "
                     "passive-continuous, one-shot, passive-one-shot, done or a number)");
      return false;
    }
    mode = *m;
    ++next;
  }
  // Catches a leftover word, as when two modes are given or when a latency follows the mode.
  if (next != line.words.size()) {
    fail(line, "expected " + usage);
    return false;
  }
  const auto handle = handleFor(line, line.words[1]);
  if (!handle) {
    return false;
  }
  const uint32_t rate = proto::hzToRate(*rateHz);
  send(type == NAPP_CMD_SENS_REQUEST_V01 ? proto::configure(*handle, rate, latency, mode)
                                         : proto::changeRate(*handle, rate, latency, mode));
  // send() clears last_ first, so what is here can only be the answer to this command and not that
  // of the find that handleFor may have sent. Without an answer, or with an error code, the time
  // line stays as it was.
  if (last_ && last_->record.rc == VRX_RC_SUCCESS_V01) {
    // A new configuration: a new segment of the sensor's time line.
    for (const auto &[t, h] : handles_) {
      if (h != *handle) {
        continue;
      }
      Track &tr = track(t);
      tr.configured = true;
      tr.boundary = now();
      // The old interval is kept because samples taken before the change may still arrive in later
      // batches and have to be judged by it.
      tr.intervalBefore = tr.intervalAfter;
      tr.intervalAfter = 0;
      if (tr.world >= 0) {
        const chreSensorSamplingStatus &s = world_->status(static_cast<size_t>(tr.world));
        // Taken from the simulated sensor rather than from the request, so checks use the interval
        // actually in force. Zero means disabled and switches the gap test off for this side of
        // the boundary.
        tr.intervalAfter = s.enabled ? s.interval : 0;
      }
      // Stopping a sensor keeps the last segment with its requested and in-force rates, so the
      // summary can still report the rate measured while it ran.
      if (mode != CHRE_SENSOR_CONFIGURE_MODE_DONE) {
        tr.segmentStart = now();
        tr.stepCount = 0;
        tr.stepSum = 0;
        tr.requestedHz = *rateHz;
        tr.inForceHz = tr.intervalAfter ? proto::intervalToHz(tr.intervalAfter) : 0;
      }
    }
  }
  return true;
}

bool Session::rawCommand(Line &line) {
  if (line.words.size() < 2) {
    fail(line, "raw: expected raw <message type> <hex bytes>, e.g. raw 0x10005 01 00");
    return false;
  }
  const auto type = parseUnsigned(line.words[1], UINT32_MAX);
  if (!type) {
    fail(line, "raw: '" + line.words[1] + "' is not a message type (0x10005 or 65541)");
    return false;
  }
  // The digits of all words are joined before they are paired, so "01 00", "0100" and "0x01 0x00"
  // give the same two bytes. With no bytes at all the message goes out with an empty payload.
  std::string hex;
  for (size_t i = 2; i < line.words.size(); ++i) {
    std::string w = line.words[i];
    if (w.rfind("0x", 0) == 0 || w.rfind("0X", 0) == 0) {
      w = w.substr(2);
    }
    hex += w;
  }
  if (hex.size() % 2 != 0 ||
      !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    // After this check each pair is two hex digits, so std::stoul below can neither throw nor
    // exceed 255.
    fail(line, "raw: expected bytes as pairs of hex digits (01 00 ff or 0100ff)");
    return false;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  send(static_cast<uint32_t>(*type), bytes);
  return true;
}

bool Session::runCommand(Line &line) {
  if (line.words.size() != 2) {
    fail(line, "run: expected one duration (2s, 500ms, 1m)");
    return false;
  }
  const auto duration = parseDuration(line.words[1]);
  if (!duration) {
    fail(line, "run: '" + line.words[1] + "' is not a duration (2s, 500ms, 1m, 1h)");
    return false;
  }
  // Runs simulated time forward. The callback counts each delivered reading, then collects the
  // nanoapp's messages at once, so that batches are printed with the time of the event that led to
  // them.
  world_->advance(*app_, *duration, [&](const sim::DeliveredEvent &event) {
    if (forwarding_) {
      Track &tr = track(world_->model(event.sensor).type);
      // Counts in the same unit as received in onBatch: one for an occurrence, otherwise one for
      // each reading. report() compares the two totals, so both places have to change together.
      tr.whileForwarding +=
          world_->model(event.sensor).payload == sim::Payload::kOccurrence ? 1 : event.readingCount;
    }
    takeMessages(false);
  });
  return true;
}

void Session::send(const proto::Command &cmd) { send(cmd.messageType, cmd.bytes()); }

void Session::send(uint32_t type, const std::vector<uint8_t> &payload) {
  // Keeps a copy of the command for onResponse to print beside its answer. The record is cleared
  // first and a short payload fills only its start; size tells onResponse whether a whole command
  // was sent.
  const auto size = static_cast<uint32_t>(payload.size());
  sent_.size = size;
  sent_.record = {};
  if (size != 0) {
    std::memcpy(&sent_.record, payload.data(), std::min<size_t>(size, sizeof(sent_.record)));
  }
  // Both are cleared before sending so that a command left unanswered is seen as such: "expect
  // none" passes and expectations on a field fail, instead of reading the previous answer.
  last_.reset();
  lastCommandAnswered_ = false;
  runtime_->sendFromHost(*app_, type, payload.empty() ? nullptr : payload.data(), size);
  takeMessages(true);
  // Readings that the command cut short come out at once.
  world_->advance(*app_, 0, [&](const sim::DeliveredEvent &event) {
    if (forwarding_) {
      Track &tr = track(world_->model(event.sensor).type);
      tr.whileForwarding +=
          world_->model(event.sensor).payload == sim::Payload::kOccurrence ? 1 : event.readingCount;
    }
    takeMessages(false);
  });
}

// Empties the runtime's queue and sorts messages by kind. fromCommand is true just after a command
// was sent, the one time a response is due. Outside it a response counts as a failure but is still
// processed.
void Session::takeMessages(bool fromCommand) {
  for (const sim::SentMessage &m : runtime_->takeMessages()) {
    const proto::MessageKind kind = proto::kindOf(m.type);
    if (kind == proto::MessageKind::Response) {
      if (!fromCommand) {
        emitError("t=" + seconds(now()),
                  "a response (" + hex32(m.type) + ") came without a command");
        ++failures_;
      }
      onResponse(m.type, m.bytes);
    } else if (kind == proto::MessageKind::Batch) {
      onBatch(m.type, m.bytes);
    } else {
      ++failures_;
      emitError("t=" + seconds(now()), "a message of unknown type " + hex32(m.type) + ", " +
                                           std::to_string(m.bytes.size()) + " bytes");
    }
  }
}

void Session::onResponse(uint32_t type, const std::vector<uint8_t> &bytes) {
  auto response = std::make_unique<Response>();
  response->type = type;
  const auto decoded = proto::decodeResponse(type, bytes.data(), bytes.size());
  if (!decoded) {
    // Counts as a failure and leaves the session's state alone: forwarding_, handles_ and last_
    // keep their values.
    ++failures_;
    emitError("t=" + seconds(now()), "bad response " + hex32(type) + ": " + decoded.error);
    return;
  }
  response->record = decoded.record;
  const vrx_napp_evt_msg_s_v01 &r = response->record;
  const char *name = proto::commandName(type);
  if (r.rc == VRX_RC_SUCCESS_V01) {
    if (type == NAPP_CMD_EVENT_ENABLE_V01) {
      // Only a real change from off to on restarts the time lines. Without this the pause would
      // look like a gap in each running stream; a repeated enable must not hide a true gap.
      if (!forwarding_) {
        for (auto &[t, tr] : tracks_) {
          tr->haveLast = false;  // the time line resumes here
        }
      }
      forwarding_ = true;
    } else if (type == NAPP_CMD_EVENT_DISABLE_V01) {
      // forwarding_ follows the nanoapp's answers, not the commands sent, so an enable or disable
      // that fails does not change which readings are expected.
      forwarding_ = false;
    } else if (type == NAPP_CMD_SENS_FIND_V01 && r.si.sensorType != SENS_TYPE_INVALID_V01) {
      handles_[static_cast<uint8_t>(r.si.sensorType)] = r.sensorHandle;
    }
  }
  if (options_.json) {
    json j{{"kind", "response"}, {"t_ns", now()}, {"type", type}, {"typeName", name ? name : ""}};
    j.update(toJson(r));
    // Values are shown only if the command was long enough to hold the whole record. A shorter raw
    // message would otherwise show zeros that were never sent.
    if (sent_.size >= sizeof(vrx_napp_cmd_msg_s_v01)) {
      const vrx_napp_cmd_msg_s_v01 &c = sent_.record;
      j["command"] = {{"latency", c.latency},
                      {"rate", c.rate},
                      {"sensorType", c.sensorType},
                      {"sensorHandle", c.sensorHandle},
                      {"mode", c.mode}};
    }
    out_ << j.dump() << "\n";
  } else {
    std::ostringstream line;
    line << "t=" << seconds(now()) << "  " << shortCommandName(type) << " rc " << r.rc;
    // The success and general failure codes print as bare numbers; others get their protocol name,
    // or "undeclared" if there is none.
    if (r.rc != VRX_RC_SUCCESS_V01 && r.rc != VRX_RC_FAILED_V01) {
      const char *rc = proto::rcName(r.rc);
      line << " (" << (rc ? rc : "undeclared") << ")";
    }
    switch (type) {
      case NAPP_CMD_GET_TESTAPP_INFO_V01:
        line << ", napp_version " << r.napp_version;
        break;
      case NAPP_CMD_SENS_REQUEST_V01:
      case NAPP_CMD_SENS_REQ_RATE_CHANGE_V01:
        if (sent_.size >= sizeof(vrx_napp_cmd_msg_s_v01)) {
          const vrx_napp_cmd_msg_s_v01 &c = sent_.record;
          line << " (handle " << c.sensorHandle << ", rate " << c.rate << " = "
               << hz(proto::rateToHz(c.rate)) << " Hz, latency " << durationText(c.latency) << ", "
               << modeText(c.mode) << ")";
        }
        break;
      case NAPP_CMD_SENS_FIND_V01:
        if (r.si.sensorType == SENS_TYPE_INVALID_V01) {
          line << ", no sensor found (sensorType 0)";
        } else {
          line << ", handle " << r.sensorHandle << ", type " << r.si.sensorType << " ("
               << typeName(static_cast<uint8_t>(r.si.sensorType)) << "), name \""
               << sensorNameOf(r.si) << "\"";
        }
        break;
      case NAPP_CMD_SENS_GET_CUR_RATE_V01:
        if (r.rc == 0) {
          line << ", " << (r.enabled ? "enabled" : "disabled") << ", cur_rate " << r.cur_rate
               << " (" << hz(proto::rateToHz(r.cur_rate)) << " Hz), interval "
               << durationText(r.interval) << ", latency " << durationText(r.latency);
        }
        break;
      default:
        break;
    }
    out_ << line.str() << "\n";
  }
  // Stored at the end, once the record has been used for printing; the references above point into
  // the same object and stay valid through the move of its pointer.
  last_ = std::move(response);
  lastCommandAnswered_ = true;
}

void Session::onBatch(uint32_t type, const std::vector<uint8_t> &bytes) {
  const auto decoded = proto::decodeBatch(type, bytes.data(), bytes.size());
  if (!decoded) {
    ++failures_;
    emitError("t=" + seconds(now()), "bad batch " + hex32(type) + ": " + decoded.error);
    return;
  }
  const vrx_sensor_event_msg_v01 &batch = decoded.record;
  // The sensor type is encoded in the message type as an offset from the base.
  const auto sensor = static_cast<uint8_t>(type - VRX_SENSOR_EVENT_MSG_BASE_V01);
  Track &tr = track(sensor);
  // An on-change sensor has no fixed spacing, so its steps are not tested for gaps. A type without
  // a simulated sensor is treated as a periodic one.
  const bool onChange = tr.world >= 0 && world_->model(static_cast<size_t>(tr.world)).onChange;
  const bool occurrence = batch.numAxis == NUM_AXIS_EMBEDDED_V01;
  tr.batches += 1;
  tr.received += occurrence ? 1 : batch.samples_len;
  // The batch's sample times, or its one time for an occurrence.
  std::vector<uint64_t> times = proto::sampleTimes(batch);
  if (occurrence) {
    times.assign(1, batch.firstSampleTs);
  }
  for (size_t i = 0; i < times.size(); ++i) {
    const uint64_t t = times[i];
    if (tr.haveLast) {
      // An equal time counts as an overlap too, so a sample delivered twice is caught.
      if (t <= tr.lastTime) {
        ++tr.overlaps;
      } else if (!onChange && !(tr.lastTime <= tr.boundary && t > tr.boundary)) {
        // Both samples are now on the same side of the boundary, which selects the interval.
        const uint64_t interval = t <= tr.boundary ? tr.intervalBefore : tr.intervalAfter;
        // Allows half an interval of lateness. At 20 ms a step of 30 ms passes, and a missing
        // sample makes it 40 ms, which is a gap. One long step counts once, however many samples
        // are missing from it.
        if (interval != 0 && (t - tr.lastTime) > interval + interval / 2) {
          ++tr.gaps;
        }
      }
    }
    // Both ends of the step must lie after the segment's start, so the first sample of a new
    // configuration only serves as the starting point and old samples do not distort the measured
    // rate.
    if (tr.haveLast && t > tr.lastTime && tr.lastTime > tr.segmentStart) {
      ++tr.stepCount;
      tr.stepSum += t - tr.lastTime;
    }
    tr.haveLast = true;
    // The latest time never moves back. After an out-of-order sample the following ones are still
    // compared with the newest time seen.
    tr.lastTime = std::max(tr.lastTime, t);
    if (tr.csv.is_open()) {
      if (occurrence) {
        // An occurrence has a time but no values; the empty columns keep the row in line with the
        // CSV header.
        tr.csv << t << ",,,\n";
      } else {
        const vrx_sens_sample_s_v01 &s = batch.samples[i];
        char text[96];
        // Nine significant digits are enough to read a 32-bit float back unchanged.
        std::snprintf(text, sizeof(text), "%" PRIu64 ",%.9g,%.9g,%.9g\n", t, s.x, s.y, s.z);
        tr.csv << text;
      }
    }
  }
  // Quiet mode drops only the batch output. Counting, checks and CSV rows are done above and must
  // stay before this return.
  if (options_.quiet) {
    return;
  }
  if (options_.json) {
    json j{{"kind", "batch"}, {"t_ns", now()}, {"type", type}};
    j.update(toJson(batch, times));
    out_ << j.dump() << "\n";
    return;
  }
  std::ostringstream line;
  line << "t=" << seconds(now()) << "  batch " << hex32(type) << " " << typeName(sensor) << ": ";
  if (occurrence) {
    line << "occurrence at " << seconds(batch.firstSampleTs, 9) << " s";
  } else {
    line << batch.samples_len << (batch.samples_len == 1 ? " sample" : " samples") << ", first "
         << seconds(batch.firstSampleTs, 9) << " s";
    if (batch.samples_len > 1) {
      uint32_t lo = UINT32_MAX, hi = 0;
      // Starts at the second sample, as N samples have N - 1 spacings between them. Equal extremes
      // print as one value: 20000000 ns reads "20.000 ms".
      for (uint32_t i = 1; i < batch.samples_len; ++i) {
        lo = std::min(lo, batch.samples[i].deltaTime);
        hi = std::max(hi, batch.samples[i].deltaTime);
      }
      char text[64];
      if (lo == hi) {
        std::snprintf(text, sizeof(text), ", spacing %.3f ms", lo / 1e6);
      } else {
        std::snprintf(text, sizeof(text), ", spacing %.3f to %.3f ms", lo / 1e6, hi / 1e6);
      }
      line << text;
    }
  }
  out_ << line.str() << "\n";
}

// --- expect -------------------------------------------------------------------------------------

bool Session::expectCommand(Line &line) {
  const std::string usage =
      "expect <field> [op] <value> on the last response (rc, handle, name, sensorType, "
      "napp_version, cur_rate, interval, latency, enabled, type), expect none, or "
      "expect <samples|batches|generated|gaps|overlaps|rate> <sensor> [op] <value>";
  std::vector<std::string> w(line.words.begin() + 1, line.words.end());
  if (w.empty()) {
    fail(line, "expected " + usage);
    return false;
  }
  // Records the outcome of a well-formed expectation, prints it and returns it. A malformed line
  // goes to fail() instead, which raises failures_ but not expectsFailed_.
  auto verdict = [&](bool ok, const std::string &actual) {
    const std::string text = line.text.substr(line.text.find("expect"));
    if (ok) {
      ++expectsPassed_;
    } else {
      ++expectsFailed_;
      ++failures_;
    }
    if (options_.json) {
      out_ << json{{"kind", "expect"},
                   {"where", line.where()},
                   {"expect", w},
                   {"ok", ok},
                   {"actual", actual}}
                  .dump()
           << "\n";
    } else {
      out_ << "t=" << seconds(now()) << "  " << (ok ? "ok" : "FAILED") << ": "
           << "expect " <<
          [&] {
            std::string s;
            for (size_t i = 0; i < w.size(); ++i) {
              // The words have lost their quotes by now, so empty ones and those with a space get
              // them back to keep the printed expectation readable.
              const bool quote = w[i].empty() || w[i].find(' ') != std::string::npos;
              s += (i ? " " : "") + (quote ? '"' + w[i] + '"' : w[i]);
            }
            return s;
          }()
           << (ok ? "" : " (" + actual + ")") << "\n";
    }
    if (!ok) {
      err_ << line.where() << ": expectation failed: " << text << " (" << actual << ")\n";
    }
    return ok;
  };
  // Splits [op] <value>.
  auto opAndValue = [&](size_t from, Op *op, std::string *value) {
    // A value alone means equality: "expect rc 0" is the same as "expect rc == 0". Exactly one or
    // two words must remain after from, and two only with a known operator.
    if (w.size() == from + 1) {
      *op = Op::kEq;
      *value = w[from];
      return true;
    }
    if (w.size() == from + 2) {
      if (auto o = parseOp(w[from])) {
        *op = *o;
        *value = w[from + 1];
        return true;
      }
    }
    return false;
  };
  const std::string subject = lower(w[0]);
  if (subject == "none") {
    if (w.size() != 1) {
      fail(line, "expect none takes nothing more");
      return false;
    }
    // Looks at the last command sent. That may be a find that handleFor sent on behalf of another
    // command.
    return verdict(!lastCommandAnswered_, lastCommandAnswered_ ? "a response came" : "none");
  }
  static const char *kStreams[] = {"samples", "batches", "generated", "gaps", "overlaps", "rate"};
  if (std::find(std::begin(kStreams), std::end(kStreams), subject) != std::end(kStreams)) {
    Op op;
    std::string value;
    if (w.size() < 3 || !opAndValue(2, &op, &value)) {
      fail(line, "expected expect " + subject + " <sensor> [op] <number>");
      return false;
    }
    const auto type = sensorType(w[1]);
    const auto number = parseDecimal(value);
    if (!type || *type > 255 || !number) {
      fail(line, "expected expect " + subject + " <sensor> [op] <number>, got '" + w[1] +
                     "' and '" + value + "'");
      return false;
    }
    // The figures are worked out afresh at this point of the session. A sensor that has sent
    // nothing gets a new track with zero counts, so expecting 0 samples works.
    const SensorReport r = report(track(static_cast<uint8_t>(*type)));
    double actual = 0;
    if (subject == "samples") {
      actual = static_cast<double>(r.received);
    } else if (subject == "batches") {
      actual = static_cast<double>(r.batches);
    } else if (subject == "generated") {
      actual = static_cast<double>(r.generated);
    } else if (subject == "gaps") {
      actual = static_cast<double>(r.gaps);
    } else if (subject == "overlaps") {
      actual = static_cast<double>(r.overlaps);
    } else {
      actual = r.measuredHz;
    }
    bool ok = compare(actual, op, *number);
    if (subject == "rate" && op == Op::kEq) {
      // Measured rates are seldom exact, so == accepts 1% of the expected value: for 50, anything
      // from 49.5 to 50.5. The other operators compare exactly.
      ok = std::fabs(actual - *number) <= 0.01 * *number;  // within 1%
    }
    return verdict(ok, subject + " is " + hz(actual));
  }
  // A field of the last response.
  Op op;
  std::string value;
  if (!opAndValue(1, &op, &value)) {
    fail(line, "expected " + usage);
    return false;
  }
  const Response none;
  const vrx_napp_evt_msg_s_v01 &r = last_ ? last_->record : none.record;
  if (subject == "name" || subject == "sensorname" || subject == "si.sensorname") {
    if (op != Op::kEq && op != Op::kNe) {
      fail(line, "a name compares with == or != only");
      return false;
    }
    if (!last_) {
      return verdict(false, "the last command got no response");
    }
    const std::string actual = sensorNameOf(r.si);
    return verdict((actual == value) == (op == Op::kEq), "name is \"" + actual + "\"");
  }
  struct Field {
    const char *name;
    uint64_t value;
  };
  // Names are in lower case because subject is lowered first. Signed fields are widened through
  // int64_t, which keeps the sign bits, and the verdict text casts back so that a negative code
  // prints as itself.
  const Field fields[] = {
      {"rc", static_cast<uint64_t>(static_cast<int64_t>(r.rc))},
      {"napp_version", r.napp_version},
      {"sensorhandle", r.sensorHandle},
      {"handle", r.sensorHandle},
      {"sensortype", static_cast<uint64_t>(static_cast<int64_t>(r.si.sensorType))},
      {"si.sensortype", static_cast<uint64_t>(static_cast<int64_t>(r.si.sensorType))},
      {"si.sensorname_len", r.si.sensorName_len},
      {"name_len", r.si.sensorName_len},
      {"cur_rate", r.cur_rate},
      {"interval", r.interval},
      {"latency", r.latency},
      {"enabled", r.enabled},
      {"type", last_ ? last_->type : 0},
  };
  for (const Field &f : fields) {
    if (subject != f.name) {
      continue;
    }
    // Plain numbers are tried first for each field; names and units are fallbacks for the fields
    // that have them. "expect interval 20000000" and "expect interval 20ms" therefore mean the
    // same.
    std::optional<uint64_t> expected = parseUnsigned(value);
    if (!expected && (subject == "sensortype" || subject == "si.sensortype")) {
      if (auto t = sensorType(value)) {
        expected = *t;
      }
    }
    if (!expected && subject == "rc") {
      // Searches the codes by name, ignoring case. Numbers without a name return null and are
      // skipped.
      for (int32_t rc = 0; rc <= VRX_RC_DIAG_EMEMORY_V01; ++rc) {
        const char *name = proto::rcName(rc);
        if (name != nullptr && lower(value) == lower(name)) {
          expected = static_cast<uint64_t>(rc);
        }
      }
    }
    if (!expected && (subject == "interval" || subject == "latency")) {
      expected = parseDuration(value);
    }
    if (!expected) {
      fail(line, "expect " + w[0] + ": '" + value + "' is not a value for it");
      return false;
    }
    // Tested after the value has been parsed, so a mistyped value is reported as a script error
    // even when there is no response.
    if (!last_) {
      return verdict(false, "the last command got no response");
    }
    return verdict(compare(f.value, op, *expected),
                   w[0] + " is " + std::to_string(static_cast<int64_t>(f.value)));
  }
  fail(line, "expect: '" + w[0] + "' is not a field; expected " + usage);
  return false;
}

// --- Summary ------------------------------------------------------------------------------------

SensorReport Session::report(const Track &tr) const {
  // Builds the figures and runs the checks without changing the track, so expect can call it
  // mid-session and finish() again at the end.
  SensorReport r;
  r.type = tr.type;
  r.name = typeName(tr.type);
  if (tr.world >= 0) {
    const auto i = static_cast<size_t>(tr.world);
    r.generated = world_->stats(i).samplesGenerated;
    r.onChange = world_->model(i).onChange;
    r.occurrence = world_->model(i).payload == sim::Payload::kOccurrence;
  }
  r.whileForwarding = tr.whileForwarding;
  r.received = tr.received;
  r.batches = tr.batches;
  r.gaps = tr.gaps;
  r.overlaps = tr.overlaps;
  r.requestedHz = tr.requestedHz;
  r.inForceHz = tr.inForceHz;
  // Without a step inside the segment there is no rate to measure, and the division would be by
  // zero.
  if (tr.stepCount != 0) {
    r.measuredHz = static_cast<double>(tr.stepCount) * 1e9 / static_cast<double>(tr.stepSum);
  }
  // The checks.
  const bool forwarded = proto::isForwardedSensorType(tr.type);
  // A type that the protocol does not forward must send nothing, so any sample received for it is
  // a problem.
  const uint64_t expected = forwarded ? tr.whileForwarding : 0;
  if (r.received != expected) {
    r.problems.push_back(std::to_string(expected) + " samples expected, " +
                         std::to_string(r.received) + " received");
  }
  if (r.gaps != 0) {
    r.problems.push_back(std::to_string(r.gaps) + " gaps in the time line");
  }
  if (r.overlaps != 0) {
    r.problems.push_back(std::to_string(r.overlaps) + " overlaps in the time line");
  }
  // Needs both a measured and an in-force rate, and allows 1% between them: at 50 Hz in force,
  // 49.4 Hz is reported and 49.6 Hz is not.
  if (!r.onChange && r.measuredHz > 0 && r.inForceHz > 0 &&
      std::fabs(r.measuredHz - r.inForceHz) > 0.01 * r.inForceHz) {
    r.problems.push_back("measured " + hz(r.measuredHz) + " Hz, " + hz(r.inForceHz) +
                         " Hz in force");
  }
  return r;
}

std::vector<SensorReport> Session::reports() const {
  std::vector<SensorReport> all;
  for (const auto &[type, tr] : tracks_) {
    all.push_back(report(*tr));
  }
  return all;
}

// Call once, at the end: the failed checks are added to failures_, so a second call would count
// them again. Returns an exit status, 0 when nothing failed in the whole session and 1 otherwise
// or without a nanoapp.
int Session::finish() {
  if (!app_) {
    return 1;
  }
  const std::vector<std::string> problems = runtime_->problems();
  std::vector<SensorReport> all;
  for (size_t i = 0; i < world_->size(); ++i) {
    track(world_->model(i).type);  // every sensor of the world appears in the summary
  }
  all = reports();
  int failedChecks = 0;
  for (const SensorReport &r : all) {
    // A sensor counts as one failed check however many problems it has, while each runtime problem
    // counts separately.
    failedChecks += r.problems.empty() ? 0 : 1;
  }
  failedChecks += static_cast<int>(problems.size());
  failures_ += failedChecks;
  if (options_.json) {
    json sensors = json::array();
    for (const SensorReport &r : all) {
      sensors.push_back({{"sensorType", r.type},
                         {"name", r.name},
                         {"generated", r.generated},
                         {"whileForwarding", r.whileForwarding},
                         {"received", r.received},
                         {"batches", r.batches},
                         {"gaps", r.gaps},
                         {"overlaps", r.overlaps},
                         {"onChange", r.onChange},
                         {"requestedHz", r.requestedHz},
                         {"inForceHz", r.inForceHz},
                         {"measuredHz", r.measuredHz},
                         {"problems", r.problems}});
    }
    out_ << json{{"kind", "summary"},
                 {"t_ns", now()},
                 {"sensors", sensors},
                 {"runtimeProblems", problems},
                 {"expectsPassed", expectsPassed_},
                 {"expectsFailed", expectsFailed_},
                 {"failures", failures_}}
                .dump()
         << "\n";
  } else {
    out_ << "summary at t=" << seconds(now(), 3) << " s\n";
    char text[256];
    std::snprintf(text, sizeof(text), "  %-16s %10s %10s %10s %8s %5s %8s  %s\n", "sensor",
                  "generated", "expected", "received", "batches", "gaps", "overlaps",
                  "rate measured / requested");
    out_ << text;
    for (const SensorReport &r : all) {
      // Sensors that took no part in the session are left out of the table. The JSON summary lists
      // them all.
      if (r.generated == 0 && r.received == 0 && r.requestedHz == 0 && r.batches == 0) {
        continue;
      }
      std::string rate;
      if (r.onChange) {
        rate = "on change";
      } else if (r.requestedHz > 0 || r.inForceHz > 0) {
        // Shows measured against requested, with "-" when no step was measured. A request for rate
        // 0 leaves the choice to the sensor, and the rate in force is then shown as the default.
        rate = (r.measuredHz > 0 ? hz(r.measuredHz) : std::string("-")) + " / " +
               (r.requestedHz > 0 ? hz(r.requestedHz) : "default " + hz(r.inForceHz)) + " Hz";
      }
      const std::string label = r.name + " (" + std::to_string(r.type) + ")";
      std::snprintf(text, sizeof(text),
                    "  %-16s %10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %8" PRIu64 " %5" PRIu64
                    " %8" PRIu64 "  %s\n",
                    label.c_str(), r.generated,
                    proto::isForwardedSensorType(r.type) ? r.whileForwarding : 0, r.received,
                    r.batches, r.gaps, r.overlaps, rate.c_str());
      out_ << text;
      for (const std::string &p : r.problems) {
        out_ << "    check FAILED: " << p << "\n";
      }
    }
    for (const std::string &p : problems) {
      out_ << "  runtime: " << p << "\n";
    }
    out_ << "expects: " << expectsPassed_ << " passed, " << expectsFailed_ << " failed; "
         << (failures_ == 0 ? "all checks passed" : std::to_string(failures_) + " failure(s)")
         << "\n";
  }
  // Pushes out buffered output before the status is returned.
  out_.flush();
  return failures_ == 0 ? 0 : 1;
}

}  // namespace orvelt::tool

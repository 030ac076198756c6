// Copyright 2026 The ORVELT Authors.
#include <chrono>
#include <nlohmann/json.hpp>

#include "format.h"
#include "orvelt_recording/recording.h"

namespace orvelt::recording {
namespace {

using session::HostMessage;
using session::LinkReceiver;
using session::ReadingFate;
using session::RuntimeFault;
using session::SensorImperfection;
using session::SimulatedSensor;

//! A frame is written at least this often while records come, so that a crash or a pulled
//! cable loses at most this much of a session.
constexpr std::chrono::seconds kFlushEvery{1};
constexpr unsigned kRecordsPerClockRead = 64;

// A clock that does not go back, so the unsigned difference in flushWhenDue() cannot wrap. It
// serves to space the flushes; the times this file puts into records come from the inner link's
// now().
uint64_t steadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::string encodeInfo(const RecordingInfo &info) {
  return nlohmann::json{{"tool", info.tool},         {"link", info.link},
                        {"session", info.session},   {"description", info.description},
                        {"linkInfo", info.linkInfo}, {"simulator", info.simulator},
                        {"served", info.served}}
      // A name that is not UTF-8 (a file's, a hub's) is kept with its bad bytes replaced,
      // not thrown on.
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing with exceptions off turns bad text into a discarded value, which is not an object, and
// so gives false here.
bool decodeInfo(const std::string &text, RecordingInfo *info) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) {
    return false;
  }
  // A key that is missing or holds no string leaves the caller's field as it was.
  const auto field = [&](const char *name, std::string *into) {
    if (j.contains(name) && j[name].is_string()) *into = j[name].get<std::string>();
  };
  field("tool", &info->tool);
  field("link", &info->link);
  field("session", &info->session);
  field("description", &info->description);
  field("linkInfo", &info->linkInfo);
  info->simulator = j.value("simulator", false);
  info->served = j.value("served", false);
  return true;
}

// Sees what the inner link delivers before the session does.
class RecordingLink::Tap : public LinkReceiver {
 public:
  explicit Tap(RecordingLink &link) : link_(link) {}
  // The session's receiver, null until setReceiver() gives one. What arrives before that is
  // recorded all the same.
  LinkReceiver *target = nullptr;

  // Recorded before it is delivered: the receiver may call back into the link, and the records of
  // those calls have to follow the message for the replay to meet them in the same order. The
  // message goes to the writer directly, without add(), so the flush check is made here.
  void onMessage(const HostMessage &message) override {
    link_.writer_->addMessage(message);
    link_.flushWhenDue();
    if (target != nullptr) target->onMessage(message);
  }
  void onGenerated(uint8_t sensorType, uint64_t count) override {
    Record r;
    r.kind = RecordKind::kGenerated;
    r.type = sensorType;
    r.number = count;
    link_.add(r);
    if (target != nullptr) target->onGenerated(sensorType, count);
  }
  void onFate(uint8_t sensorType, const ReadingFate &fate) override {
    Record r;
    r.kind = RecordKind::kFate;
    r.type = sensorType;
    r.fate = fate;
    link_.add(r);
    if (target != nullptr) target->onFate(sensorType, fate);
  }

 private:
  RecordingLink &link_;
};

// Records what the session asks of the simulated world and what it answers.
class RecordingLink::SimulatorTap : public session::Simulator {
 public:
  SimulatorTap(RecordingLink &link, session::Simulator &inner) : link_(link), inner_(inner) {}

  std::vector<SimulatedSensor> sensors() const override {
    Record r;
    r.kind = RecordKind::kSensors;
    // The snapshot is returned from the record itself, so the session sees exactly what the replay
    // will give it.
    r.sensors = inner_.sensors();
    link_.add(r);
    return r.sensors;
  }
  std::vector<std::string> runtimeProblems() const override {
    std::vector<std::string> problems = inner_.runtimeProblems();
    Record r;
    r.kind = RecordKind::kProblems;
    // The names travel in the list of counts, with a zero that the replay does not read.
    for (const std::string &p : problems) r.counts.emplace_back(p, 0);
    link_.add(r);
    return problems;
  }
  bool setImperfection(uint8_t sensorType, const SensorImperfection &imperfection,
                       std::string *error) override {
    Record r;
    r.kind = RecordKind::kImperfection;
    r.type = sensorType;
    r.imperfection = imperfection;
    // The change is made first, because the record holds its outcome. The reason is read from
    // *error just when the change is refused, so the caller has to pass a valid pointer; the other
    // changing calls here work the same way.
    r.sent = inner_.setImperfection(sensorType, imperfection, error);
    r.text = r.sent ? "" : *error;
    link_.add(r);
    return r.sent;
  }
  // Recorded as a change of the sensor, as an imperfection is: its replay needs only the
  // outcome.
  bool setMotion(uint8_t sensorType, bool moving, std::string *error) override {
    Record r;
    r.kind = RecordKind::kImperfection;
    r.type = sensorType;
    r.sent = inner_.setMotion(sensorType, moving, error);
    r.text = r.sent ? "" : *error;
    link_.add(r);
    return r.sent;
  }
  std::optional<session::RuntimeCall> lastCall(const std::string &function,
                                               uint8_t sensorType) const override {
    const std::optional<session::RuntimeCall> call = inner_.lastCall(function, sensorType);
    Record r;
    r.kind = RecordKind::kCall;
    r.type = sensorType;
    r.text = function;
    // Tells "no such call yet" apart from a call whose time is 0 or whose arguments are empty.
    r.sent = call.has_value();
    if (call) {
      r.timeNs = call->timeNs;
      r.args = call->args;
    }
    link_.add(r);
    return call;
  }
  session::FeedResult setFeed(uint8_t sensorType, const std::string &path, bool loop,
                              size_t *samples, std::string *error) override {
    Record r;
    r.kind = RecordKind::kFeed;
    r.type = sensorType;
    r.text = path;
    // The record's general fields are reused: answered holds the loop flag, and as text holds the
    // path, a refusal's reason goes into text2.
    r.answered = loop;
    const session::FeedResult result = inner_.setFeed(sensorType, path, loop, samples, error);
    // The sample count is read just when the feed was taken; otherwise 0 is recorded.
    r.number = result == session::FeedResult::kFed ? *samples : 0;
    r.code = static_cast<uint8_t>(result);
    r.text2 = result == session::FeedResult::kFed ? "" : *error;
    link_.add(r);
    return result;
  }
  bool injectFault(const RuntimeFault &fault, std::string *error) override {
    Record r;
    r.kind = RecordKind::kFault;
    r.fault = fault;
    r.sent = inner_.injectFault(fault, error);
    r.text = r.sent ? "" : *error;
    link_.add(r);
    return r.sent;
  }

 private:
  RecordingLink &link_;
  session::Simulator &inner_;
};

RecordingLink::RecordingLink(std::unique_ptr<session::HostLink> inner,
                             std::unique_ptr<Writer> writer, const RecordingInfo &info)
    : RecordingLink(*inner, std::move(writer), info) {
  // Moved in the body, after the other constructor has run: it works on *inner, which the
  // parameter keeps alive until then.
  owned_ = std::move(inner);
}

RecordingLink::RecordingLink(session::HostLink &inner, std::unique_ptr<Writer> writer,
                             const RecordingInfo &info)
    : inner_(&inner), writer_(std::move(writer)), tap_(std::make_unique<Tap>(*this)) {
  // A served session gets no simulator tap, so simulator() returns null for it even if the inner
  // link has one.
  if (session::Simulator *sim = inner_->simulator(); sim != nullptr && !info.served) {
    simulatorTap_ = std::make_unique<SimulatorTap>(*this, *sim);
  }
  RecordingInfo made = info;
  // The caller's flag is overwritten with what is really wrapped, because the replay has to offer
  // a simulator exactly when its calls were recorded.
  made.simulator = simulatorTap_ != nullptr;
  Record r;
  r.kind = RecordKind::kInfo;
  r.text = encodeInfo(made);
  // The info record has to come first, as readInfo() accepts nothing before it. It is flushed at
  // once so that a session that dies early still says what it was, and the tap is set last so that
  // no message can get in ahead of it.
  writer_->add(r);
  writer_->flush();
  lastFlushNs_ = steadyNs();
  inner_->setReceiver(tap_.get());
}

RecordingLink::~RecordingLink() {
  // Closed while the inner link can still be asked for the time. The receiver is then taken away,
  // because a borrowed inner link may outlive the tap.
  finish();
  inner_->setReceiver(nullptr);
}

// Const because questions such as now() and ignored() are recorded too, and their answers are part
// of what a replay needs.
void RecordingLink::add(const Record &record) const {
  writer_->add(record);
  flushWhenDue();
}

void RecordingLink::flushWhenDue() const {
  // The clock is read every so many records: reading it costs more than most records do.
  if (++sinceClockRead_ < kRecordsPerClockRead) {
    return;
  }
  // Calls 1 to 63 have returned above; the 64th starts the count again and looks at the time. With
  // the last flush at 5.0 s, a look at 5.9 s does nothing and one at 6.0 s flushes.
  sinceClockRead_ = 0;
  const uint64_t now = steadyNs();
  if (now - lastFlushNs_ >= static_cast<uint64_t>(std::chrono::nanoseconds(kFlushEvery).count())) {
    writer_->flush();
    lastFlushNs_ = now;
  }
}

void RecordingLink::line(const std::string &source, int number, const std::string &text) {
  // What the lines before did is written before this one starts: a crash keeps every line
  // up to the one it cut short.
  writer_->flush();
  // This flush counts as the regular one, so the interval starts again from here.
  lastFlushNs_ = steadyNs();
  Record r;
  r.kind = RecordKind::kLine;
  r.number = static_cast<uint64_t>(number);
  // The source goes into text and the line itself into text2; replayLines() reads them back in
  // that order.
  r.text = source;
  r.text2 = text;
  add(r);
}

// Marks where the script's lines stop, so that the replay can tell the state read for the summary
// from what belongs to a line.
void RecordingLink::linesOver() {
  Record r;
  r.kind = RecordKind::kFinish;
  add(r);
}

// May be called more than once, as the destructor does after an explicit call: the writer is
// closed the first time, and each call reports whether writing failed.
bool RecordingLink::finish() {
  if (!finished_) {
    finished_ = true;
    writer_->close(inner_->now());
  }
  return !writer_->failed();
}

// The inner link keeps the tap as its receiver; just the tap's target changes, so recording goes
// on whatever is set here.
void RecordingLink::setReceiver(LinkReceiver *receiver) { tap_->target = receiver; }

// Written as a pair of records around the inner call. Whatever is delivered during the call lands
// between the two, which is where ReplayLink::send() hands it out again.
session::SendResult RecordingLink::send(uint32_t messageType, const std::vector<uint8_t> &payload) {
  Record r;
  r.kind = RecordKind::kSend;
  r.timeNs = inner_->now();
  r.type = messageType;
  r.bytes = payload;
  add(r);
  const session::SendResult result = inner_->send(messageType, payload);
  Record done;
  done.kind = RecordKind::kSendResult;
  done.timeNs = inner_->now();
  done.sent = result.sent;
  done.answered = result.answered;
  done.text = result.error;
  add(done);
  return result;
}

bool RecordingLink::run(uint64_t durationNs, std::string *error) {
  Record r;
  r.kind = RecordKind::kRun;
  r.timeNs = inner_->now();
  r.number = durationNs;
  // Added before the run starts, so that the messages and sensor events of the run come after it.
  add(r);
  Record done;
  done.kind = RecordKind::kRunResult;
  done.sent = inner_->run(durationNs, error);
  done.timeNs = inner_->now();
  done.text = done.sent ? "" : *error;
  add(done);
  return done.sent;
}

uint64_t RecordingLink::now() const {
  const uint64_t now = inner_->now();
  // Just a changed reading makes a record: readings of 5, 5 and 8 after a last clock of 0 make
  // two. The replay repeats its last value when no clock record is next.
  if (now != lastClock_) {
    Record r;
    r.kind = RecordKind::kClock;
    r.timeNs = now;
    add(r);
    lastClock_ = now;
  }
  return now;
}

std::vector<std::pair<std::string, uint64_t>> RecordingLink::ignored() const {
  Record r;
  r.kind = RecordKind::kIgnored;
  r.counts = inner_->ignored();
  add(r);
  return r.counts;
}

std::string RecordingLink::readNanoapp(const std::string &path, std::vector<uint8_t> *bytes) {
  std::string why = inner_->readNanoapp(path, bytes);
  // A successful read leaves no record of its own. The load that follows records the image's size,
  // and the replay's readNanoapp() looks ahead to that.
  if (!why.empty()) {
    // A load whose file could not be read: the replay gives the same reason without reading.
    Record r;
    r.kind = RecordKind::kLoad;
    r.number = format::kLoadNotRead;
    r.text = why;
    add(r);
  }
  return why;
}

bool RecordingLink::loadNanoapp(const std::vector<uint8_t> &image, std::string *error) {
  Record r;
  r.kind = RecordKind::kLoad;
  // The size is kept, not the bytes: the replay needs the outcome and an image of the same length.
  r.number = image.size();
  r.sent = inner_->loadNanoapp(image, error);
  r.text = r.sent ? "" : *error;
  add(r);
  return r.sent;
}

bool RecordingLink::unloadNanoapp(std::string *error) {
  Record r;
  r.kind = RecordKind::kLoad;
  // Loads and unloads share one record kind; this flag is what marks an unload.
  r.answered = true;
  r.sent = inner_->unloadNanoapp(error);
  r.text = r.sent ? "" : *error;
  add(r);
  return r.sent;
}

// Null when the session is served or the inner link simulates nothing, so the caller's checks for
// a simulator hold with recording on.
session::Simulator *RecordingLink::simulator() { return simulatorTap_.get(); }
const session::Simulator *RecordingLink::simulator() const { return simulatorTap_.get(); }

void LineRecorder::onLine(const session::LineEvent &event) {
  link_.line(event.source, event.number, event.text);
}
void LineRecorder::onEnd() { link_.linesOver(); }

}  // namespace orvelt::recording

// Copyright 2026 The ORVELT Authors.
//
// The simulator as a host link. Everything that touches the simulated runtime's message and
// sensor API is here and nowhere else in the engine.
#include "orvelt_links/sim_link.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "orvelt_host/protocol.h"
#include "orvelt_recording/recording.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::session {

struct SimLink::State : sim::HostSink {
  SimLinkOptions options;
  std::unique_ptr<sim::Runtime> runtime;
  std::unique_ptr<sim::Nanoapp> app;
  LinkReceiver *receiver = nullptr;
  bool answered = false;      // a response arrived during the current send
  std::string refusedAnswer;  // why the runtime refused a response during it; empty if none
  uint64_t refused = 0;       // messages the runtime refused: the host never got them
  //! The last call of each CHRE sensor function, by function and its first argument (the
  //! type for chreSensorFindDefault, the handle for the others).
  std::map<std::pair<std::string, uint64_t>, RuntimeCall> lastCalls;

  // The sensor event being delivered, for the fate of its readings.
  struct Event {
    bool open = false;
    uint8_t type = 0;
    uint64_t readings = 0;
    size_t allocations = 0;  // the runtime's counts when the event began
    size_t refusals = 0;
    uint64_t sent = 0;     // readings in the batches sent for it, accepted or not
    uint64_t refused = 0;  // of those, in batches the runtime refused
  } event;

  ~State() override {
    // The nanoapp ends and unloads before the runtime it calls goes.
    app.reset();
    runtime.reset();
  }

  // Each message as the nanoapp sends it; one the runtime refused never reaches the host.
  void onMessage(const sim::MessageToHost &m) override {
    if (event.open && host::kindOf(m.type) == host::MessageKind::Batch) {
      // A batch the host gets is decoded, and judged, by the receiver; only a refused one is
      // decoded here, where its readings are all that is known of it.
      const uint64_t readings = m.accepted ? samplesIn(m) : readingsIn(m);
      event.sent += readings;
      event.refused += m.accepted ? 0 : readings;
    }
    if (!m.accepted) {
      ++refused;
      if (host::kindOf(m.type) == host::MessageKind::Response && refusedAnswer.empty()) {
        const uint32_t limit = runtime->settings().maxMessageSize;
        refusedAnswer = "the nanoapp's answer (" + std::to_string(m.size) +
                        " bytes) was refused by the runtime" +
                        (m.size > limit ? ": it does not fit the maximum message size of " +
                                              std::to_string(limit) + " bytes"
                                        : "");
      }
      return;
    }
    if (host::kindOf(m.type) == host::MessageKind::Response) {
      answered = true;
    }
    if (receiver != nullptr) {
      // The bytes where the nanoapp wrote them: the block is the runtime's until the message
      // is released, after the receiver returns. A message whose block could not be read was
      // refused above.
      receiver->onMessage({m.type, m.data, m.size, runtime->now()});
    }
  }

  // Readings a batch says it carries (one for an occurrence), read from its fields alone; none
  // when it has not a batch's size.
  static uint64_t samplesIn(const sim::MessageToHost &m) {
    if (m.data == nullptr || m.size != sizeof(vrx_sensor_event_msg_v01)) {
      return 0;
    }
    vrx_sensor_event_msg_v01 head;
    std::memcpy(&head, m.data, offsetof(vrx_sensor_event_msg_v01, samples));
    return head.numAxis == NUM_AXIS_EMBEDDED_V01
               ? 1
               : std::min<uint64_t>(head.samples_len, VRX_MAX_SAMPLES_V01);
  }

  // Readings a batch carries (one for an occurrence); none when it is malformed.
  static uint64_t readingsIn(const sim::MessageToHost &m) {
    if (m.data == nullptr) {
      return 0;
    }
    const auto batch = host::decodeBatch(m.type, m.data, m.size);
    if (!batch) {
      return 0;
    }
    return batch.record.numAxis == NUM_AXIS_EMBEDDED_V01 ? 1 : batch.record.samples_len;
  }

  // What each sensor event hands the nanoapp, told before the messages it causes.
  void onEvent(const sim::DueEvent &due) {
    endEvent();
    const uint64_t readings =
        due.sensor->payload == sim::Payload::kOccurrence ? 1 : due.readingCount;
    if (host::isForwardedSensorType(due.sensor->type)) {
      event = Event{true, due.sensor->type, readings, runtime->allocations(),
                    runtime->refusedAllocations()};
    }
    if (receiver != nullptr) {
      receiver->onGenerated(due.sensor->type, readings);
    }
  }

  // The event delivered, tells where its readings went: nothing asked of the heap means the
  // nanoapp did not forward it; a refused block drops what no batch carried.
  void endEvent() {
    if (!event.open) {
      return;
    }
    event.open = false;
    ReadingFate fate;
    if (runtime->allocations() == event.allocations) {
      fate.suppressed = event.readings;
    } else {
      fate.droppedBySend = event.refused;
      if (runtime->refusedAllocations() != event.refusals && event.readings > event.sent) {
        fate.droppedByHeap = event.readings - event.sent;
      }
    }
    if (receiver != nullptr) {
      receiver->onFate(event.type, fate);
    }
  }
};

SimLink::SimLink() : state_(std::make_unique<State>()) {}
SimLink::~SimLink() = default;

std::unique_ptr<SimLink> SimLink::open(const SimLinkOptions &options, std::string *error) {
  std::unique_ptr<SimLink> link(new SimLink());
  State &s = *link->state_;
  s.options = options;
  sim::SensorTable::Options sensorOptions;
  sensorOptions.seed = options.seed;
  sensorOptions.startTime = options.startTimeNs;
  s.runtime = std::make_unique<sim::Runtime>(sensorOptions);
  // A session may run for hours: keep no call log.
  s.runtime->settings().logCalls = false;
  for (sim::Sensor &sensor : sim::defaultSensors()) {
    s.runtime->addSensor(std::move(sensor));
  }
  std::string why;
  if (!link->setHubClock(options.clockOffsetNs, options.clockDriftPpm, &why)) {
    *error = why;
    return nullptr;
  }
  s.runtime->setHostSink(&s);
  s.runtime->setEventObserver([&s](const sim::DueEvent &event) { s.onEvent(event); });
  s.runtime->setSensorCallSink([&s](const sim::Call &call, uint64_t timeNs) {
    const uint64_t key = call.args.empty() ? 0 : call.args.front();
    s.lastCalls[{call.function, key}] = RuntimeCall{call.function, call.args, timeNs};
  });
  s.app = sim::Nanoapp::load(options.nanoapp, error);
  if (s.app == nullptr) {
    return nullptr;
  }
  if (!s.app->start()) {
    *error = options.nanoapp + ": nanoappStart returned false";
    return nullptr;
  }
  return link;
}

void SimLink::setReceiver(LinkReceiver *receiver) { state_->receiver = receiver; }

SendResult SimLink::send(uint32_t messageType, const std::vector<uint8_t> &payload) {
  State &s = *state_;
  s.answered = false;
  s.refusedAnswer.clear();
  if (s.app == nullptr) {
    SendResult dropped;
    dropped.sent = true;
    dropped.error = "no nanoapp is loaded: the message was dropped";
    return dropped;
  }
  // Readings that the command cut short come out right after it.
  s.runtime->sendFromHost(*s.app, messageType, payload.empty() ? nullptr : payload.data(),
                          static_cast<uint32_t>(payload.size()));
  s.endEvent();
  SendResult result;
  result.sent = true;
  result.answered = s.answered;
  if (!s.answered && !s.refusedAnswer.empty()) {
    result.error = s.refusedAnswer;  // else an answer that never comes is the nanoapp's choice
    result.answerRefused = true;
  }
  return result;
}

bool SimLink::run(uint64_t durationNs, std::string *error) {
  // The virtual clock is 64 bits of nanoseconds and stops at its last value.
  const uint64_t left = UINT64_MAX - now();
  if (durationNs > left) {
    *error = std::to_string(durationNs) + " ns would take the virtual clock past its end at " +
             "2^64-1 ns; " + std::to_string(left) + " ns are left";
    return false;
  }
  if (state_->app == nullptr) {
    state_->runtime->idle(durationNs);
    return true;
  }
  state_->runtime->advance(*state_->app, durationNs);
  state_->endEvent();
  return true;
}

uint64_t SimLink::now() const { return state_->runtime->now(); }

namespace {

// A copy, field by field, on purpose: SimulatedSensor is the session's own record of a
// simulated sensor, so that the session engine, which the device build has without the
// simulator, never includes the simulator's sensor table.
SimulatedSensor describe(const sim::Sensor &sensor) {
  SimulatedSensor s;
  s.type = sensor.type;
  s.name = sensor.name;
  s.handle = sensor.handle;
  s.minIntervalNs = sensor.minInterval;
  s.defaultIntervalNs = sensor.defaultInterval;
  s.onChange = sensor.isOnChange;
  s.oneShot = sensor.isOneShot;
  s.fifoDepth = sensor.fifoDepth;
  s.forwarded = host::isForwardedSensorType(sensor.type);
  s.signal = sim::signalText(sensor.signal, sensor.moving);
  s.occurrence = sensor.payload == sim::Payload::kOccurrence;
  s.generated = sensor.stats.samplesGenerated;
  s.droppedBySensor = sensor.stats.readingsDropped;
  s.enabled = sensor.status.enabled;
  s.intervalNs = sensor.status.interval;
  s.latencyNs = sensor.status.latency;
  return s;
}

}  // namespace

std::vector<SimulatedSensor> SimLink::sensors() const {
  std::vector<SimulatedSensor> all;
  for (const sim::Sensor &sensor : state_->runtime->sensors()) {
    all.push_back(describe(sensor));
  }
  return all;
}

std::vector<SimulatedSensor> SimLink::defaultSensors() {
  std::vector<SimulatedSensor> all;
  for (const sim::Sensor &sensor : sim::defaultSensors()) {
    all.push_back(describe(sensor));
  }
  return all;
}

std::vector<std::string> SimLink::runtimeProblems() const { return state_->runtime->problems(); }

bool SimLink::setImperfection(uint8_t sensorType, const SensorImperfection &imperfection,
                              std::string *error) {
  bool found = false;
  for (const sim::Sensor &listed : state_->runtime->sensors()) {
    if (listed.type != sensorType) {
      continue;
    }
    sim::Sensor *sensor = state_->runtime->sensor(listed.handle);
    if (sensor->isOnChange) {
      *error = "only sensors that sample at an interval can be imperfect";
      return false;
    }
    sensor->imperfection = {imperfection.jitter, imperfection.drop, imperfection.bias,
                            imperfection.lateNs};
    found = true;
  }
  if (!found) {
    *error = "no simulated sensor has type " + std::to_string(sensorType);
  }
  return found;
}

bool SimLink::setTiming(uint8_t sensorType, const SensorTiming &timing, std::string *error) {
  bool found = false;
  for (const sim::Sensor &listed : state_->runtime->sensors()) {
    if (listed.type != sensorType) {
      continue;
    }
    sim::Sensor *sensor = state_->runtime->sensor(listed.handle);
    sensor->timing.atWindowEnd = timing.atWindowEnd.value_or(sensor->timing.atWindowEnd);
    sensor->timing.releaseDropsPending =
        timing.releaseDropsPending.value_or(sensor->timing.releaseDropsPending);
    found = true;
  }
  if (!found) {
    *error = "no simulated sensor has type " + std::to_string(sensorType);
  }
  return found;
}

bool SimLink::setMotion(uint8_t sensorType, bool moving, std::string *error) {
  bool found = false;
  for (const sim::Sensor &listed : state_->runtime->sensors()) {
    if (listed.type != sensorType) {
      continue;
    }
    if (!sim::canMove(listed.signal)) {
      *error = "motion does not change what " + listed.name +
               " measures: only the gyroscopes, the magnetometers and the barometer move";
      return false;
    }
    state_->runtime->sensor(listed.handle)->moving = moving;
    found = true;
  }
  if (!found) {
    *error = "no simulated sensor has type " + std::to_string(sensorType);
  }
  return found;
}

std::optional<RuntimeCall> SimLink::lastCall(const std::string &function,
                                             uint8_t sensorType) const {
  std::optional<RuntimeCall> last;
  const auto consider = [&](uint64_t key) {
    const auto it = state_->lastCalls.find({function, key});
    if (it != state_->lastCalls.end() && (!last || it->second.timeNs >= last->timeNs)) {
      last = it->second;
    }
  };
  if (function == "chreSensorFindDefault") {
    consider(sensorType);
  } else {
    for (const sim::Sensor &sensor : state_->runtime->sensors()) {
      if (sensor.type == sensorType) consider(sensor.handle);
    }
  }
  return last;
}

FeedResult SimLink::setFeed(uint8_t sensorType, const std::string &path, bool loop, size_t *samples,
                            std::string *error) {
  std::vector<sim::Sensor *> fed;
  for (const sim::Sensor &listed : state_->runtime->sensors()) {
    if (listed.type == sensorType) {
      fed.push_back(state_->runtime->sensor(listed.handle));
    }
  }
  if (fed.empty()) {
    *error = "no simulated sensor has type " + std::to_string(sensorType);
    return FeedResult::kRefused;
  }
  if (fed.front()->payload == sim::Payload::kOccurrence) {
    *error = "an occurrence sensor has no readings to feed";
    return FeedResult::kRefused;
  }
  std::vector<recording::FeedSample> read;
  if (!recording::readFeed(path, sensorType, &read, error)) {
    return FeedResult::kBadFile;
  }
  std::vector<uint64_t> times;
  std::vector<std::array<float, 3>> values;
  times.reserve(read.size());
  values.reserve(read.size());
  for (const recording::FeedSample &s : read) {
    times.push_back(s.timeNs);
    values.push_back(s.values);
  }
  const std::shared_ptr<const sim::Feed> feed =
      sim::makeFeed(std::move(times), std::move(values), loop);
  for (sim::Sensor *sensor : fed) {
    sensor->feed = {feed, 0, 0};
  }
  *samples = read.size();
  return FeedResult::kFed;
}

bool SimLink::injectFault(const RuntimeFault &fault, std::string *) {
  sim::Runtime &runtime = *state_->runtime;
  // Whether the nth block or send from now on fails.
  auto which = [fault](size_t nth) {
    if (fault.every != 0) {
      return nth % fault.every == 0;
    }
    return nth > fault.after && (fault.count == 0 || nth <= fault.after + fault.count);
  };
  switch (fault.kind) {
    case RuntimeFault::Kind::kHeapRefuse:
      runtime.refuseAllocations(which);
      break;
    case RuntimeFault::Kind::kSendFail:
      runtime.failSends(which);
      break;
    case RuntimeFault::Kind::kMaxMessageSize:
      runtime.settings().maxMessageSize = fault.maxMessageSize;
      break;
    case RuntimeFault::Kind::kClear:
      runtime.refuseAllocations(nullptr);
      runtime.failSends(nullptr);
      runtime.settings().maxMessageSize = sim::Settings{}.maxMessageSize;
      break;
  }
  return true;
}

uint64_t SimLink::refusedMessages() const { return state_->refused; }

sim::Runtime &SimLink::runtime() { return *state_->runtime; }

uint64_t SimLink::nextEventTime() const { return state_->runtime->sensors().nextEventTime(); }

const chreNslNanoappInfo *SimLink::nanoappInfo() const {
  return state_->app != nullptr ? &state_->app->info() : nullptr;
}

namespace {

std::string hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64, value);
  return text;
}

}  // namespace

bool SimLink::loadNanoapp(const std::vector<uint8_t> &image, std::string *error) {
  return replace(image, nullptr, nullptr, error);
}

bool SimLink::loadNanoapp(const std::vector<uint8_t> &image, uint64_t appId, uint32_t appVersion,
                          std::string *error) {
  return replace(image, &appId, &appVersion, error);
}

bool SimLink::replace(const std::vector<uint8_t> &image, const uint64_t *appId,
                      const uint32_t *appVersion, std::string *error) {
  State &s = *state_;
  // The new one is loaded and checked first: refused, it leaves the running one as it was.
  auto app = sim::Nanoapp::loadImage(image.data(), image.size(), error);
  if (app == nullptr) {
    return false;
  }
  const chreNslNanoappInfo &info = app->info();
  if (appId != nullptr && info.appId != *appId) {
    *error = "its descriptor's app id " + hex64(info.appId) + " is not the " + hex64(*appId) +
             " asked for";
    return false;
  }
  if (appVersion != nullptr && info.appVersion != *appVersion) {
    *error = "its descriptor's app version " + std::to_string(info.appVersion) + " is not the " +
             std::to_string(*appVersion) + " asked for";
    return false;
  }
  if (s.app != nullptr) {
    s.runtime->unload(*s.app);
    s.endEvent();
    s.app.reset();
  }
  s.app = std::move(app);
  if (!s.app->start()) {
    *error = "its nanoappStart returned false; it is unloaded again";
    s.runtime->unload(*s.app);
    s.app.reset();
    return false;
  }
  return true;
}

bool SimLink::unloadNanoapp(std::string *error) {
  State &s = *state_;
  if (s.app == nullptr) {
    *error = "no nanoapp is loaded";
    return false;
  }
  s.runtime->unload(*s.app);
  s.endEvent();
  s.app.reset();
  return true;
}

bool SimLink::setHubClock(int64_t offsetNs, double driftPpm, std::string *error) {
  // The hub's clock must run forwards, and no faster than a thousand times the host's.
  if (!(driftPpm > -1e6 && driftPpm <= 1e9)) {
    *error = "a drift must be above -1000000 ppm (a clock that runs) and at most 1e9 ppm";
    return false;
  }
  sim::Runtime &runtime = *state_->runtime;
  runtime.sensors().setHubClock(offsetNs, driftPpm);
  // In process the host knows the hub's clock exactly: the estimate as it is set (serve
  // replaces it by its own time sync).
  runtime.setEstimatedHostTimeOffset(offsetNs);
  return true;
}

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
//
// The simulator as a host link. Everything that touches the simulated runtime's message and
// world API is here and nowhere else in the engine.
#include "orvelt_session/sim_link.h"

#include "orvelt_host/protocol.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_sim/sensor_world.h"

namespace orvelt::session {

struct SimLink::State {
  SimLinkOptions options;
  std::unique_ptr<sim::Runtime> runtime;
  std::unique_ptr<sim::SensorWorld> world;
  std::unique_ptr<sim::Nanoapp> app;
  LinkReceiver *receiver = nullptr;
  bool answered = false;  // a response arrived during the current send

  ~State() {
    // The nanoapp ends and unloads before the world and the runtime it calls go.
    app.reset();
    world.reset();
    runtime.reset();
  }

  // Hands what the nanoapp sent since the last call to the receiver.
  void deliverMessages() {
    for (sim::SentMessage &m : runtime->takeMessages()) {
      if (host::kindOf(m.type) == host::MessageKind::Response) {
        answered = true;
      }
      if (receiver != nullptr) {
        receiver->onMessage(HostMessage{m.type, std::move(m.bytes), world->now()});
      }
    }
  }

  // Moves the clock on, telling the receiver what each event generated and then what the
  // nanoapp sent for it.
  void advance(uint64_t duration) {
    world->advance(*app, duration, [&](const sim::DeliveredEvent &event) {
      const sim::SensorModel &model = world->model(event.sensor);
      if (receiver != nullptr) {
        receiver->onGenerated(model.type,
                              model.payload == sim::Payload::kOccurrence ? 1 : event.readingCount);
      }
      deliverMessages();
    });
  }
};

SimLink::SimLink() : state_(std::make_unique<State>()) {}
SimLink::~SimLink() = default;

std::unique_ptr<SimLink> SimLink::open(const SimLinkOptions &options, std::string *error) {
  std::unique_ptr<SimLink> link(new SimLink());
  State &s = *link->state_;
  s.options = options;
  s.runtime = std::make_unique<sim::Runtime>();
  // A session may run for hours: keep no call log.
  s.runtime->settings().logCalls = false;
  sim::SensorWorld::Options worldOptions;
  worldOptions.seed = options.seed;
  s.world = std::make_unique<sim::SensorWorld>(*s.runtime, worldOptions);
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
  s.runtime->sendFromHost(*s.app, messageType, payload.empty() ? nullptr : payload.data(),
                          static_cast<uint32_t>(payload.size()));
  s.deliverMessages();
  // Readings that the command cut short come out at once.
  s.advance(0);
  SendResult result;
  result.sent = true;
  result.answered = s.answered;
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
  state_->advance(durationNs);
  return true;
}

uint64_t SimLink::now() const { return state_->world->now(); }

namespace {

std::vector<SimulatedSensor> describe(const sim::SensorWorld &world, sim::Runtime &runtime) {
  std::vector<SimulatedSensor> all;
  for (size_t i = 0; i < world.size(); ++i) {
    const sim::SensorModel &model = world.model(i);
    const chreSensorSamplingStatus &status = world.status(i);
    SimulatedSensor s;
    s.type = model.type;
    s.name = model.name;
    s.handle = world.handle(i);
    s.minIntervalNs = model.minInterval;
    s.defaultIntervalNs = model.defaultInterval;
    s.onChange = model.onChange;
    const sim::Sensor *sensor = runtime.sensor(s.handle);
    s.oneShot = sensor != nullptr && sensor->isOneShot;
    s.occurrence = model.payload == sim::Payload::kOccurrence;
    s.generated = world.stats(i).samplesGenerated;
    s.enabled = status.enabled;
    s.intervalNs = status.interval;
    s.latencyNs = status.latency;
    all.push_back(std::move(s));
  }
  return all;
}

}  // namespace

std::vector<SimulatedSensor> SimLink::sensors() const {
  return describe(*state_->world, *state_->runtime);
}

std::vector<SimulatedSensor> SimLink::defaultSensors() {
  sim::Runtime runtime;
  runtime.settings().logCalls = false;
  sim::SensorWorld world(runtime);
  return describe(world, runtime);
}

std::vector<std::string> SimLink::runtimeProblems() const { return state_->runtime->problems(); }

sim::Runtime &SimLink::runtime() { return *state_->runtime; }

const chreNslNanoappInfo &SimLink::nanoappInfo() const { return state_->app->info(); }

}  // namespace orvelt::session

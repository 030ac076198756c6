// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/sensor_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvelt_sim/nanoapp.h"

namespace orvelt::sim {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStandardGravity = 9.80665;
//! The slow rotation about z that the gyroscope and magnetometer see, rad/s.
constexpr double kTurnRate = 0.1;

// A well-mixed 64-bit hash (the splitmix64 finaliser): noise and schedules are functions of
// (seed, sensor, time), so they do not depend on the order in which events are built.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

double unit(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// A standard normal value drawn from the key (Box-Muller).
double gaussian(uint64_t key) {
  const double u1 = unit(mix(key)) + 0x1.0p-54;  // never 0
  const double u2 = unit(mix(key ^ 0x5851F42D4C957F2Du));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

size_t readingSize(Payload payload) {
  switch (payload) {
    case Payload::kThreeAxis:
      return sizeof(chreSensorThreeAxisData::chreSensorThreeAxisSampleData);
    case Payload::kFloat:
      return sizeof(chreSensorFloatData::chreSensorFloatSampleData);
    case Payload::kByte:
      return sizeof(chreSensorByteData::chreSensorByteSampleData);
    case Payload::kOccurrence:
      return sizeof(chreSensorOccurrenceData::chreSensorOccurrenceSampleData);
  }
  return 0;
}

chreSensorSamplingStatus offStatus() {
  chreSensorSamplingStatus status{};
  status.interval = CHRE_SENSOR_INTERVAL_DEFAULT;
  status.latency = CHRE_SENSOR_LATENCY_DEFAULT;
  status.enabled = false;
  return status;
}

}  // namespace

std::vector<SensorModel> defaultSensorModels() {
  // Rates of a typical phone IMU: 400 Hz inertial sensors, 100 Hz magnetometer, 25 Hz
  // barometer; the defaults are what a CHRE client gets when it states no preference.
  return {
      {1, "Simulated Accelerometer", Payload::kThreeAxis, Signal::kGravity, 2500000, 20 * kMs},
      {2, "Simulated Instant Motion", Payload::kOccurrence, Signal::kMotionStart, 20 * kMs,
       20 * kMs, true},
      {3, "Simulated Stationary Detect", Payload::kOccurrence, Signal::kMotionStop, 20 * kMs,
       20 * kMs, true},
      {6, "Simulated Gyroscope", Payload::kThreeAxis, Signal::kRotation, 2500000, 20 * kMs},
      {7, "Simulated Uncalibrated Gyroscope", Payload::kThreeAxis, Signal::kRotationUncal, 2500000,
       20 * kMs},
      {8, "Simulated Magnetometer", Payload::kThreeAxis, Signal::kMagneticField, 10 * kMs,
       20 * kMs},
      {9, "Simulated Uncalibrated Magnetometer", Payload::kThreeAxis, Signal::kMagneticFieldUncal,
       10 * kMs, 20 * kMs},
      {10, "Simulated Barometer", Payload::kFloat, Signal::kPressure, 40 * kMs, 100 * kMs},
      {11, "Simulated Temperature", Payload::kFloat, Signal::kTemperature, kSecond, kSecond},
      {12, "Simulated Light", Payload::kFloat, Signal::kLight, 100 * kMs, 200 * kMs},
      {13, "Simulated Proximity", Payload::kByte, Signal::kProximity, 100 * kMs, 200 * kMs, true},
      {55, "Simulated Uncalibrated Accelerometer", Payload::kThreeAxis, Signal::kGravityUncal,
       2500000, 20 * kMs},
  };
}

// A two-state quantity of the simulated world (near/far, moving/still) that flips at seeded,
// irregular times. Boundaries are generated as far ahead as asked and forgotten once passed.
class SensorWorld::Toggles {
 public:
  Toggles(uint64_t seed, uint64_t start, uint64_t offMin, uint64_t offSpan, uint64_t onMin,
          uint64_t onSpan)
      : seed_(seed), offMin_(offMin), offSpan_(offSpan), onMin_(onMin), onSpan_(onSpan) {
    lastBoundary_ = start;
    lastState_ = false;
  }

  bool stateAt(uint64_t t) {
    extendPast(t);
    bool state = firstState_;
    for (uint64_t b : boundaries_) {
      if (b > t) {
        break;
      }
      state = !state;
    }
    return state;
  }

  //! The first boundary after t.
  uint64_t boundaryAfter(uint64_t t) {
    extendPast(t);
    return *std::upper_bound(boundaries_.begin(), boundaries_.end(), t);
  }

  void forgetBefore(uint64_t t) {
    while (!boundaries_.empty() && boundaries_.front() <= t) {
      boundaries_.pop_front();
      firstState_ = !firstState_;
    }
  }

 private:
  // Makes sure that some boundary lies after t.
  void extendPast(uint64_t t) {
    while (boundaries_.empty() || boundaries_.back() <= t) {
      const uint64_t r = mix(seed_ ^ mix(count_++));
      const uint64_t span = lastState_ ? onSpan_ : offSpan_;
      const uint64_t length = (lastState_ ? onMin_ : offMin_) + r % span;
      lastBoundary_ = saturatingAdd(lastBoundary_, length);
      lastState_ = !lastState_;
      boundaries_.push_back(lastBoundary_);
    }
  }

  uint64_t seed_;
  uint64_t offMin_, offSpan_, onMin_, onSpan_;
  std::deque<uint64_t> boundaries_;
  bool firstState_ = false;  // the state before the first boundary kept
  uint64_t lastBoundary_;
  bool lastState_;  // the state after the last boundary generated
  uint64_t count_ = 0;
};

SensorWorld::SensorWorld(Runtime &runtime) : SensorWorld(runtime, Options{}) {}

SensorWorld::SensorWorld(Runtime &runtime, Options options, std::vector<SensorModel> models)
    : runtime_(runtime), options_(options), now_(options.startTime) {
  // Far for 3 to 8 s, near for 1 to 3 s; still for 5 to 20 s, moving for 1 to 5 s.
  proximity_ = std::make_unique<Toggles>(mix(options.seed ^ 0x50524F58u), now_, 3 * kSecond,
                                         5 * kSecond, kSecond, 2 * kSecond);
  motion_ = std::make_unique<Toggles>(mix(options.seed ^ 0x4D4F5449u), now_, 5 * kSecond,
                                      15 * kSecond, kSecond, 4 * kSecond);
  sensors_.reserve(models.size());
  uint32_t handle = options.firstHandle;
  for (SensorModel &model : models) {
    Entry entry;
    entry.model = std::move(model);
    entry.handle = handle++;
    Sensor sensor;
    sensor.handle = entry.handle;
    sensor.type = entry.model.type;
    sensor.name = entry.model.name;
    sensor.minInterval = entry.model.minInterval;
    sensor.isOnChange = entry.model.onChange;
    sensor.status = offStatus();
    runtime_.addSensor(std::move(sensor));
    switch (entry.model.signal) {
      case Signal::kProximity:
        entry.world = proximity_.get();
        break;
      case Signal::kMotionStart:
      case Signal::kMotionStop:
        entry.world = motion_.get();
        break;
      default:
        break;
    }
    sensors_.push_back(std::move(entry));
  }
  runtime_.setConfigureHook(
      [this](Sensor &sensor, chreSensorConfigureMode mode, uint64_t interval, uint64_t latency) {
        const int index = indexOfHandle(sensor.handle);
        if (index < 0) {  // a sensor added by someone else: the runtime's default answer
          if (sensor.configureResult) {
            sensor.status.enabled = mode != CHRE_SENSOR_CONFIGURE_MODE_DONE;
            sensor.status.interval = interval;
            sensor.status.latency = latency;
          }
          return sensor.configureResult;
        }
        return configure(sensors_[static_cast<size_t>(index)], sensor, mode, interval, latency);
      });
}

SensorWorld::~SensorWorld() { runtime_.setConfigureHook(nullptr); }

const chreSensorSamplingStatus &SensorWorld::status(size_t i) const {
  return runtime_.sensor(sensors_[i].handle)->status;
}

int SensorWorld::indexOfHandle(uint32_t handle) const {
  for (size_t i = 0; i < sensors_.size(); ++i) {
    if (sensors_[i].handle == handle) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int SensorWorld::indexOfType(uint8_t type) const {
  for (size_t i = 0; i < sensors_.size(); ++i) {
    if (sensors_[i].model.type == type) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// CHRE's rules: a refused request changes nothing; DONE stops; the continuous modes sample at
// the interval asked for (the default interval for CHRE_SENSOR_INTERVAL_DEFAULT) and refuse one
// below the sensor's minimum; the one-shot modes serve occurrence sensors only; a passive
// request is granted but samples nothing, as no other client of this runtime drives the sensor.
bool SensorWorld::configure(Entry &entry, Sensor &sensor, chreSensorConfigureMode mode,
                            uint64_t interval, uint64_t latency) {
  const size_t index = static_cast<size_t>(&entry - sensors_.data());
  const bool occurrence = entry.model.payload == Payload::kOccurrence;
  bool passive = false;
  bool oneShot = false;
  switch (mode) {
    case CHRE_SENSOR_CONFIGURE_MODE_DONE:
      cutShort(index);
      entry.stream = Stream{};
      sensor.status = offStatus();
      return true;
    case CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS:
      passive = true;
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS:
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT:
      passive = true;
      oneShot = true;
      break;
    case CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT:
      oneShot = true;
      break;
    default:
      return false;
  }
  if (oneShot && !occurrence) {
    return false;
  }
  if (interval == CHRE_SENSOR_INTERVAL_DEFAULT) {
    interval = entry.model.defaultInterval;
  }
  if (interval < entry.model.minInterval || interval == 0) {
    return false;
  }
  if (latency == CHRE_SENSOR_LATENCY_DEFAULT) {
    latency = 0;
  }
  cutShort(index);
  entry.stream = Stream{};
  if (passive) {
    sensor.status = offStatus();
    return true;
  }
  Stream &s = entry.stream;
  s.active = true;
  s.oneShot = oneShot;
  s.interval = interval;
  // About latency / interval readings per event; one when the deltas would not fit 32 bits.
  const uint64_t perEvent = interval > UINT32_MAX ? 1 : std::max<uint64_t>(1, latency / interval);
  s.perEvent = static_cast<uint32_t>(std::min<uint64_t>(perEvent, kMaxReadingsPerEvent));
  if (entry.model.onChange) {
    s.perEvent = 1;
  }
  s.origin = now_;
  s.nextSample = saturatingAdd(now_, interval);
  schedule(entry);
  sensor.status.interval = interval;
  sensor.status.latency = latency;
  sensor.status.enabled = true;
  return true;
}

// Readings already taken by a sampling sensor whose event is not yet full go out at once,
// ahead of the new configuration.
void SensorWorld::cutShort(size_t index) {
  const Stream &s = sensors_[index].stream;
  if (!s.active || sensors_[index].model.onChange || s.nextSample > now_) {
    return;
  }
  const uint64_t count = std::min<uint64_t>((now_ - s.nextSample) / s.interval + 1, s.perEvent);
  flushes_.push_back({index, s.nextSample, s.interval, static_cast<uint32_t>(count), now_});
}

// When the stream's next event falls due.
void SensorWorld::schedule(Entry &entry) {
  Stream &s = entry.stream;
  if (!s.active) {
    s.due = UINT64_MAX;
    return;
  }
  if (!entry.model.onChange) {
    s.due = saturatingAdd(s.nextSample, (s.perEvent - 1) * s.interval);
    return;
  }
  // The first tick after the last one seen at which the state differs from what was last
  // seen and is one that the sensor reports.
  auto tickAtOrAfter = [&](uint64_t t) {
    const uint64_t k = std::max<uint64_t>(1, (t - s.origin + s.interval - 1) / s.interval);
    return saturatingAdd(s.origin, k * s.interval);
  };
  const int reported = entry.model.signal == Signal::kMotionStart  ? 1
                       : entry.model.signal == Signal::kMotionStop ? 0
                                                                   : -1;
  if (s.lastSeen < 0 && reported >= 0) {
    s.lastSeen = 1 - reported;  // an occurrence fires on the first tick that sees it
  }
  uint64_t tick = s.due == UINT64_MAX ? s.nextSample : saturatingAdd(s.due, s.interval);
  for (;;) {
    const int state = entry.world->stateAt(tick) ? 1 : 0;
    if (state != s.lastSeen) {
      s.lastSeen = state;
      if (reported < 0 || state == reported) {
        s.due = tick;
        return;
      }
    }
    tick = tickAtOrAfter(entry.world->boundaryAfter(tick));
    if (tick == UINT64_MAX) {
      s.due = UINT64_MAX;
      return;
    }
  }
}

uint64_t SensorWorld::nextEventTime() const {
  uint64_t next = flushes_.empty() ? UINT64_MAX : flushes_.front().time;
  for (const Entry &e : sensors_) {
    next = std::min(next, e.stream.due);
  }
  return next;
}

void SensorWorld::advance(Nanoapp &app, uint64_t duration, const Observer &afterEach) {
  const uint64_t end = saturatingAdd(now_, duration);
  for (;;) {
    if (!flushes_.empty()) {
      const Flush f = flushes_.front();
      flushes_.pop_front();
      deliver(app, f.sensor, f.firstSample, f.interval, f.count, afterEach);
      continue;
    }
    // UINT64_MAX is "never": the clock ends there, and a stream whose next event would fall
    // on or past it has none.
    size_t next = sensors_.size();
    for (size_t i = 0; i < sensors_.size(); ++i) {
      if (sensors_[i].stream.due <= end && sensors_[i].stream.due != UINT64_MAX &&
          (next == sensors_.size() || sensors_[i].stream.due < sensors_[next].stream.due)) {
        next = i;
      }
    }
    if (next == sensors_.size()) {
      break;
    }
    Entry &entry = sensors_[next];
    Stream &s = entry.stream;
    now_ = s.due;
    proximity_->forgetBefore(now_);
    motion_->forgetBefore(now_);
    if (entry.model.onChange) {
      deliver(app, next, s.due, s.interval, 1, afterEach);
      if (s.oneShot) {
        s = Stream{};
        runtime_.sensor(entry.handle)->status = offStatus();
      }
    } else {
      deliver(app, next, s.nextSample, s.interval, s.perEvent, afterEach);
      s.nextSample = saturatingAdd(s.due, s.interval);
    }
    schedule(entry);
  }
  now_ = end;
}

void SensorWorld::deliver(Nanoapp &app, size_t index, uint64_t firstSample, uint64_t interval,
                          uint32_t count, const Observer &afterEach) {
  Entry &entry = sensors_[index];
  const size_t size = readingSize(entry.model.payload);
  const size_t bytes = sizeof(chreSensorDataHeader) + count * size;
  eventBuffer_.assign((bytes + 7) / 8, 0);
  auto *data = reinterpret_cast<uint8_t *>(eventBuffer_.data());
  chreSensorDataHeader header{};
  header.baseTimestamp = firstSample;
  header.sensorHandle = entry.handle;
  header.readingCount = static_cast<uint16_t>(count);
  std::memcpy(data, &header, sizeof(header));
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t *reading = data + sizeof(header) + k * size;
    const uint32_t delta = k == 0 ? 0 : static_cast<uint32_t>(interval);
    std::memcpy(reading, &delta, sizeof(delta));
    fillReading(entry, firstSample + k * interval, reading);
  }
  entry.stats.samplesGenerated += count;
  entry.stats.events += 1;
  const auto eventType =
      static_cast<uint16_t>(CHRE_EVENT_SENSOR_DATA_EVENT_BASE + entry.model.type);
  runtime_.deliver(app, eventType, data);
  if (afterEach) {
    afterEach({index, eventType, firstSample, static_cast<uint16_t>(count)});
  }
}

// The reading's values after its timestampDelta, from the sensor's signal at time t.
void SensorWorld::fillReading(const Entry &entry, uint64_t t, uint8_t *reading) const {
  const double seconds = static_cast<double>(t) / kSecond;
  const uint64_t key = mix(options_.seed ^ (uint64_t{entry.model.type} << 56) ^ t);
  auto noise = [&](int axis, double sigma) {
    return sigma * gaussian(key + static_cast<uint64_t>(axis));
  };
  double v[3] = {0, 0, 0};
  switch (entry.model.signal) {
    case Signal::kGravity:
    case Signal::kGravityUncal: {
      v[0] = noise(0, 0.03);
      v[1] = noise(1, 0.03);
      v[2] = kStandardGravity + noise(2, 0.03);
      if (entry.model.signal == Signal::kGravityUncal) {
        v[0] += 0.12;
        v[1] -= 0.08;
        v[2] += 0.05;
      }
      break;
    }
    case Signal::kRotation:
    case Signal::kRotationUncal: {
      v[0] = noise(0, 0.002);
      v[1] = noise(1, 0.002);
      v[2] = kTurnRate + noise(2, 0.002);
      if (entry.model.signal == Signal::kRotationUncal) {
        v[0] += 0.01;
        v[1] -= 0.02;
        v[2] += 0.005;
      }
      break;
    }
    case Signal::kMagneticField:
    case Signal::kMagneticFieldUncal: {
      // The device turns, so the field it sees turns the other way; microtesla.
      const double heading = -kTurnRate * seconds;
      v[0] = 25.0 * std::cos(heading) + noise(0, 0.3);
      v[1] = 25.0 * std::sin(heading) + noise(1, 0.3);
      v[2] = -40.0 + noise(2, 0.3);
      if (entry.model.signal == Signal::kMagneticFieldUncal) {
        v[0] += 12.0;
        v[1] -= 7.0;
        v[2] += 20.0;
      }
      break;
    }
    case Signal::kPressure:
      v[0] = 1013.25 - 0.5 * seconds / 3600.0 + 0.4 * std::sin(2.0 * kPi * seconds / 900.0) +
             noise(0, 0.01);
      break;
    case Signal::kTemperature:
      v[0] = 24.0 + 0.5 * std::sin(2.0 * kPi * seconds / 1800.0) + noise(0, 0.02);
      break;
    case Signal::kLight:
      v[0] = 320.0 + 40.0 * std::sin(2.0 * kPi * seconds / 60.0) + noise(0, 2.0);
      break;
    case Signal::kProximity: {
      const uint8_t isNear = entry.stream.lastSeen == 1 ? 1 : 0;
      std::memcpy(reading + sizeof(uint32_t), &isNear, 1);
      return;
    }
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return;  // an occurrence carries nothing but its time
  }
  const size_t axes = entry.model.payload == Payload::kThreeAxis ? 3 : 1;
  for (size_t a = 0; a < axes; ++a) {
    const float f = static_cast<float>(v[a]);
    std::memcpy(reading + sizeof(uint32_t) + a * sizeof(float), &f, sizeof(f));
  }
}

}  // namespace orvelt::sim

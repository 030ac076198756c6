// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/sensor_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// A uniform value in [0, 1) from a hash.
double unit(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// A value of about standard normal distribution drawn from the key: the sum of four uniform
// 16-bit parts of one hash (Irwin-Hall), centred and scaled to unit variance. Within 3.5
// standard deviations, which is all a simulated sensor's noise needs, at the cost of one hash.
double gaussian(uint64_t key) {
  const uint64_t bits = mix(key);
  const uint64_t sum =
      (bits & 0xFFFF) + (bits >> 16 & 0xFFFF) + (bits >> 32 & 0xFFFF) + (bits >> 48);
  // Each part is uniform on [0, 65535]: mean 32767.5, variance (65536^2 - 1) / 12.
  constexpr double kMean = 4 * 32767.5;
  constexpr double kScale = 1.0 / (65536.0 * 0.57735026918962576);  // 1 / sqrt(4 * 65536^2 / 12)
  return (static_cast<double>(sum) - kMean) * kScale;
}

// Salts that keep the imperfections' draws apart from the signal's noise.
constexpr uint64_t kDropSalt = 0xD50F1A2B3C4D5E6Fu;
constexpr uint64_t kJitterSalt = 0x717E12E0A1B2C3D4u;
constexpr uint64_t kLateSalt = 0x1A7EBA7C11E5D00Du;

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

}  // namespace

chreSensorSamplingStatus Sensor::offStatus() {
  chreSensorSamplingStatus status{};
  status.interval = CHRE_SENSOR_INTERVAL_DEFAULT;
  status.latency = CHRE_SENSOR_LATENCY_DEFAULT;
  status.enabled = false;
  return status;
}

std::vector<Sensor> defaultSensors(uint32_t firstHandle) {
  struct Row {
    uint8_t type;
    const char *name;
    Signal signal;
    uint64_t minInterval;
    uint64_t defaultInterval;
    bool onChange;
    bool oneShot;
  };
  // Rates of a typical phone IMU: 400 Hz inertial sensors, 100 Hz magnetometer, 25 Hz
  // barometer; the defaults are what a CHRE client gets when it states no preference. Motion
  // and stationary detection are one-shot sensors, as CHRE defines them.
  static const Row kRows[] = {
      {1, "Simulated Accelerometer", Signal::kGravity, 2500000, 20 * kMs, false, false},
      {2, "Simulated Instant Motion", Signal::kMotionStart, 20 * kMs, 20 * kMs, true, true},
      {3, "Simulated Stationary Detect", Signal::kMotionStop, 20 * kMs, 20 * kMs, true, true},
      {6, "Simulated Gyroscope", Signal::kRotation, 2500000, 20 * kMs, false, false},
      {7, "Simulated Uncalibrated Gyroscope", Signal::kRotationUncal, 2500000, 20 * kMs, false,
       false},
      {8, "Simulated Magnetometer", Signal::kMagneticField, 10 * kMs, 20 * kMs, false, false},
      {9, "Simulated Uncalibrated Magnetometer", Signal::kMagneticFieldUncal, 10 * kMs, 20 * kMs,
       false, false},
      {10, "Simulated Barometer", Signal::kPressure, 40 * kMs, 100 * kMs, false, false},
      {11, "Simulated Temperature", Signal::kTemperature, kSecond, kSecond, false, false},
      {12, "Simulated Light", Signal::kLight, 100 * kMs, 200 * kMs, false, false},
      {13, "Simulated Proximity", Signal::kProximity, 100 * kMs, 200 * kMs, true, false},
      {55, "Simulated Uncalibrated Accelerometer", Signal::kGravityUncal, 2500000, 20 * kMs, false,
       false},
  };
  std::vector<Sensor> sensors;
  uint32_t handle = firstHandle;
  for (const Row &row : kRows) {
    Sensor s;
    s.handle = handle++;
    s.type = row.type;
    s.name = row.name;
    s.minInterval = row.minInterval;
    s.isOnChange = row.onChange;
    s.isOneShot = row.oneShot;
    // The forwarded types as the nanoapp reads them; temperature and light give a float.
    const protocol::ForwardedType *forwarded = protocol::findForwardedType(row.type);
    s.payload = forwarded != nullptr ? forwarded->payload : Payload::kFloat;
    s.signal = row.signal;
    s.defaultInterval = row.defaultInterval;
    sensors.push_back(std::move(s));
  }
  return sensors;
}

// A two-state quantity of the simulated world (near/far, moving/still) that flips at seeded,
// irregular times. Boundaries are generated as far ahead as asked and forgotten once passed.
class SensorTable::Toggles {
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

SensorTable::SensorTable(Options options) : options_(options), now_(options.startTime) {
  // Far for 3 to 8 s, near for 1 to 3 s; still for 5 to 20 s, moving for 1 to 5 s.
  proximity_ = std::make_unique<Toggles>(mix(options.seed ^ 0x50524F58u), now_, 3 * kSecond,
                                         5 * kSecond, kSecond, 2 * kSecond);
  motion_ = std::make_unique<Toggles>(mix(options.seed ^ 0x4D4F5449u), now_, 5 * kSecond,
                                      15 * kSecond, kSecond, 4 * kSecond);
}

SensorTable::~SensorTable() = default;

Sensor &SensorTable::add(Sensor sensor) {
  sensors_.push_back(std::move(sensor));
  Sensor &added = sensors_.back();
  byHandle_.emplace(added.handle, &added);
  return added;
}

Sensor *SensorTable::byHandle(uint32_t handle) {
  const auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

const Sensor *SensorTable::byHandle(uint32_t handle) const {
  const auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

const Sensor *SensorTable::byType(uint8_t type) const {
  for (const Sensor &s : sensors_) {
    if (s.type == type) {
      return &s;
    }
  }
  return nullptr;
}

const Sensor *SensorTable::findDefault(uint8_t type) const {
  for (const Sensor &s : sensors_) {
    if (s.type == type && s.isDefault) {
      return &s;
    }
  }
  return nullptr;
}

bool SensorTable::describe(uint32_t handle, chreSensorInfo *info) {
  Sensor *s = byHandle(handle);
  if (s == nullptr) {
    return false;
  }
  if (s->deliversInfo) {
    const size_t size = s->name.size() + 1;
    if (s->nameCopySize != size || std::memcmp(s->nameCopy.get(), s->name.c_str(), size) != 0) {
      std::shared_ptr<char[]> copy(new char[size]);
      std::memcpy(copy.get(), s->name.c_str(), size);
      s->nameCopy = std::move(copy);
      s->nameCopySize = size;
    }
    info->sensorName = s->nameCopy.get();
    info->sensorType = s->reportedType >= 0 ? static_cast<uint8_t>(s->reportedType) : s->type;
    info->isOnChange = s->isOnChange;
    info->isOneShot = s->isOneShot;
    info->unusedFlags = 0;
    info->minInterval = s->minInterval;
  }
  return s->infoResult.value_or(s->deliversInfo);
}

bool SensorTable::samplingStatus(uint32_t handle, chreSensorSamplingStatus *status) const {
  const Sensor *s = byHandle(handle);
  if (s == nullptr) {
    return false;
  }
  if (s->deliversStatus.value_or(s->statusResult)) {
    *status = s->status;
    if (s->enabledByteOverride >= 0) {
      const auto byte = static_cast<uint8_t>(s->enabledByteOverride);
      std::memcpy(&status->enabled, &byte, 1);
    }
  }
  return s->statusResult;
}

bool SensorTable::configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency) {
  Sensor *s = byHandle(handle);
  if (s == nullptr) {
    return false;
  }
  if (s->configureResult) {
    if (*s->configureResult) {
      s->status.enabled = mode != CHRE_SENSOR_CONFIGURE_MODE_DONE;
      s->status.interval = interval;
      s->status.latency = latency;
    }
    return *s->configureResult;
  }
  return applyRules(*s, mode, interval, latency);
}

// The framework's rules. A mode it does not know is taken as DONE. An interval below the
// sensor's minimum is refused whatever the mode; the continuous modes are refused for a
// one-shot sensor and the one-shot modes for any other. A refused request changes nothing;
// DONE stops; a granted request samples at the interval asked for (the default interval for
// CHRE_SENSOR_INTERVAL_DEFAULT). A passive request is granted but samples nothing, as no other
// client of this runtime drives the sensor.
bool SensorTable::applyRules(Sensor &sensor, int32_t mode, uint64_t interval, uint64_t latency) {
  bool passive = false;
  bool oneShot = false;
  switch (mode) {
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
      mode = CHRE_SENSOR_CONFIGURE_MODE_DONE;
      break;
  }
  // A sampling interval of 0 cannot be run, whatever a sensor says its minimum is.
  const uint64_t minimum = std::max<uint64_t>(sensor.minInterval, 1);
  if (interval < minimum) {
    return false;
  }
  if (mode == CHRE_SENSOR_CONFIGURE_MODE_DONE) {
    cutShort(sensor);
    sensor.sampling = Sampling{};
    sensor.status = Sensor::offStatus();
    return true;
  }
  if (oneShot != sensor.isOneShot) {
    return false;
  }
  if (interval == CHRE_SENSOR_INTERVAL_DEFAULT) {
    interval = std::max(sensor.defaultInterval, minimum);
  }
  if (latency == CHRE_SENSOR_LATENCY_DEFAULT) {
    latency = 0;
  }
  cutShort(sensor);
  sensor.sampling = Sampling{};
  if (passive) {
    sensor.status = Sensor::offStatus();
    return true;
  }
  Sampling &s = sensor.sampling;
  s.active = true;
  s.interval = interval;
  // About latency / interval readings per event; one when the deltas would not fit 32 bits.
  const uint64_t perEvent = interval > UINT32_MAX ? 1 : std::max<uint64_t>(1, latency / interval);
  s.perEvent = static_cast<uint32_t>(std::min<uint64_t>(perEvent, kMaxReadingsPerEvent));
  if (worldOf(sensor) != nullptr) {
    s.perEvent = 1;
  }
  s.origin = now_;
  s.nextSample = saturatingAdd(now_, interval);
  schedule(sensor);
  sensor.status.interval = interval;
  sensor.status.latency = latency;
  sensor.status.enabled = true;
  return true;
}

// The state that a change-reporting sensor observes; null for a sampling sensor.
SensorTable::Toggles *SensorTable::worldOf(const Sensor &sensor) const {
  switch (sensor.signal) {
    case Signal::kProximity:
      return proximity_.get();
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return motion_.get();
    default:
      return nullptr;
  }
}

// Readings already taken by a sampling sensor whose event is not yet full go out at once,
// ahead of the new configuration.
void SensorTable::cutShort(Sensor &sensor) {
  const Sampling &s = sensor.sampling;
  if (!s.active || worldOf(sensor) != nullptr || s.nextSample > now_) {
    return;
  }
  const uint64_t count = std::min<uint64_t>((now_ - s.nextSample) / s.interval + 1, s.perEvent);
  flushes_.push_back({&sensor, s.nextSample, s.interval, static_cast<uint32_t>(count)});
}

// When the sensor's next event falls due.
void SensorTable::schedule(Sensor &sensor) {
  Sampling &s = sensor.sampling;
  if (!s.active) {
    s.due = UINT64_MAX;
    return;
  }
  Toggles *world = worldOf(sensor);
  if (world == nullptr) {
    const uint64_t last = saturatingAdd(s.nextSample, (s.perEvent - 1) * s.interval);
    s.due = saturatingAdd(last, lateness(sensor, last));
    return;
  }
  // The first tick after the last one seen at which the state differs from what was last
  // seen and is one that the sensor reports.
  auto tickAtOrAfter = [&](uint64_t t) {
    const uint64_t k = std::max<uint64_t>(1, (t - s.origin + s.interval - 1) / s.interval);
    return saturatingAdd(s.origin, k * s.interval);
  };
  const int reported = sensor.signal == Signal::kMotionStart  ? 1
                       : sensor.signal == Signal::kMotionStop ? 0
                                                              : -1;
  if (s.lastSeen < 0 && reported >= 0) {
    s.lastSeen = 1 - reported;  // an occurrence fires on the first tick that sees it
  }
  uint64_t tick = s.due == UINT64_MAX ? s.nextSample : saturatingAdd(s.due, s.interval);
  for (;;) {
    const int state = world->stateAt(tick) ? 1 : 0;
    if (state != s.lastSeen) {
      s.lastSeen = state;
      if (reported < 0 || state == reported) {
        s.due = tick;
        return;
      }
    }
    tick = tickAtOrAfter(world->boundaryAfter(tick));
    if (tick == UINT64_MAX) {
      s.due = UINT64_MAX;
      return;
    }
  }
}

uint64_t SensorTable::nextEventTime() const {
  uint64_t next = flushes_.empty() ? UINT64_MAX : now_;
  for (const Sensor &s : sensors_) {
    next = std::min(next, s.sampling.due);
  }
  return next;
}

std::optional<DueEvent> SensorTable::nextDue(uint64_t end) {
  // An event whose every reading the sensor dropped is never delivered.
  for (;;) {
    std::optional<DueEvent> event = nextBuilt(end);
    if (!event || event->readingCount != 0) {
      return event;
    }
  }
}

std::optional<DueEvent> SensorTable::nextBuilt(uint64_t end) {
  if (!flushes_.empty()) {
    const Flush f = flushes_.front();
    flushes_.pop_front();
    return build(*f.sensor, f.firstSample, f.interval, f.count);
  }
  Sensor *next = nullptr;
  for (Sensor &s : sensors_) {
    // UINT64_MAX is never: not sampling, or beyond the clock's end.
    const uint64_t due = s.sampling.due;
    if (due != UINT64_MAX && due <= end && (next == nullptr || due < next->sampling.due)) {
      next = &s;
    }
  }
  if (next == nullptr) {
    return std::nullopt;
  }
  Sampling &s = next->sampling;
  now_ = s.due;
  proximity_->forgetBefore(now_);
  motion_->forgetBefore(now_);
  DueEvent event;
  if (worldOf(*next) != nullptr) {
    event = build(*next, s.due, s.interval, 1);
    if (next->isOneShot) {
      s = Sampling{};
      next->status = Sensor::offStatus();
    }
  } else {
    event = build(*next, s.nextSample, s.interval, s.perEvent);
    s.nextSample = saturatingAdd(s.nextSample, s.perEvent * s.interval);
  }
  schedule(*next);
  return event;
}

uint64_t SensorTable::lateness(const Sensor &sensor, uint64_t last) const {
  const uint64_t late = sensor.imperfection.lateNs;
  if (late == 0) {
    return 0;
  }
  const uint64_t key = mix(options_.seed ^ (uint64_t{sensor.type} << 56) ^ last ^ kLateSalt);
  return static_cast<uint64_t>(unit(key) * static_cast<double>(late));
}

void SensorTable::finishAt(uint64_t end) { now_ = std::max(now_, end); }

DueEvent SensorTable::build(Sensor &sensor, uint64_t firstSample, uint64_t interval,
                            uint32_t count) {
  const size_t size = readingSize(sensor.payload);
  const size_t bytes = sizeof(chreSensorDataHeader) + count * size;
  eventBuffer_.assign((bytes + 7) / 8, 0);
  auto *data = reinterpret_cast<uint8_t *>(eventBuffer_.data());
  chreSensorDataHeader header{};
  header.baseTimestamp = firstSample;
  header.sensorHandle = sensor.handle;
  header.readingCount = static_cast<uint16_t>(count);
  std::memcpy(data, &header, sizeof(header));
  // The readings kept, each at its tick or, with jitter, off it; times stay increasing.
  const Imperfection &imperfect = sensor.imperfection;
  const bool sampled = worldOf(sensor) == nullptr;
  uint32_t kept = 0;
  uint64_t previous = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t tick = firstSample + k * interval;
    const uint64_t key = mix(options_.seed ^ (uint64_t{sensor.type} << 56) ^ tick);
    if (sampled && imperfect.drop > 0 && unit(mix(key ^ kDropSalt)) < imperfect.drop) {
      sensor.stats.readingsDropped += 1;
      continue;
    }
    uint64_t t = tick;
    if (sampled && imperfect.jitter > 0) {
      const double offset = (2.0 * unit(mix(key ^ kJitterSalt)) - 1.0) * imperfect.jitter *
                            static_cast<double>(interval);
      t = offset < 0 && static_cast<double>(tick) < -offset
              ? 0
              : static_cast<uint64_t>(static_cast<double>(tick) + offset);
    }
    if (kept != 0 && t <= previous) {
      t = previous + 1;
    }
    if (kept == 0) {
      header.baseTimestamp = t;
    }
    uint8_t *reading = data + sizeof(header) + kept * size;
    const uint32_t delta = kept == 0 ? 0 : static_cast<uint32_t>(t - previous);
    std::memcpy(reading, &delta, sizeof(delta));
    fillReading(sensor, tick, reading);
    previous = t;
    ++kept;
  }
  count = kept;
  header.readingCount = static_cast<uint16_t>(count);
  std::memcpy(data, &header, sizeof(header));
  sensor.stats.samplesGenerated += count;
  sensor.stats.events += 1;
  DueEvent event;
  event.sensor = &sensor;
  event.eventType = static_cast<uint16_t>(CHRE_EVENT_SENSOR_DATA_EVENT_BASE + sensor.type);
  event.data = data;
  event.baseTimestamp = header.baseTimestamp;
  event.readingCount = static_cast<uint16_t>(count);
  return event;
}

// The reading's values after its timestampDelta, from the sensor's signal at time t.
void SensorTable::fillReading(const Sensor &sensor, uint64_t t, uint8_t *reading) const {
  const double seconds = static_cast<double>(t) / kSecond;
  const uint64_t key = mix(options_.seed ^ (uint64_t{sensor.type} << 56) ^ t);
  auto noise = [&](int axis, double sigma) {
    return sigma * gaussian(key + static_cast<uint64_t>(axis));
  };
  double v[3] = {0, 0, 0};
  switch (sensor.signal) {
    case Signal::kGravity:
    case Signal::kGravityUncal: {
      v[0] = noise(0, 0.03);
      v[1] = noise(1, 0.03);
      v[2] = kStandardGravity + noise(2, 0.03);
      if (sensor.signal == Signal::kGravityUncal) {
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
      if (sensor.signal == Signal::kRotationUncal) {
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
      if (sensor.signal == Signal::kMagneticFieldUncal) {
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
      const uint8_t isNear = sensor.sampling.lastSeen == 1 ? 1 : 0;
      std::memcpy(reading + sizeof(uint32_t), &isNear, 1);
      return;
    }
    case Signal::kMotionStart:
    case Signal::kMotionStop:
      return;  // an occurrence carries nothing but its time
  }
  const size_t axes = sensor.payload == Payload::kThreeAxis ? 3 : 1;
  for (size_t a = 0; a < axes; ++a) {
    const float f = static_cast<float>(v[a] + sensor.imperfection.bias);
    std::memcpy(reading + sizeof(uint32_t) + a * sizeof(float), &f, sizeof(f));
  }
}

}  // namespace orvelt::sim

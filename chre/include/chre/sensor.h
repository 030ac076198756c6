/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_SENSOR_H_
#define CHRE_SENSOR_H_

#include <chre/common.h>
#include <chre/event.h>
#include <stdbool.h>
#include <stdint.h>

// Gives the types and calls through which a nanoapp finds a sensor, configures it and reads its
// data. chreSensorFindDefault turns a sensor type into a handle, and the info, status and
// configure calls take that handle. Readings then arrive as events numbered by type, each a header
// followed directly by its readings. Runtime and nanoapp share these records as raw memory, so
// field order, widths and padding are part of the ABI.
CHRE_EXTERN_C_BEGIN

// Sensor types.
#define CHRE_SENSOR_TYPE_ACCELEROMETER UINT8_C(1)
#define CHRE_SENSOR_TYPE_INSTANT_MOTION_DETECT UINT8_C(2)
#define CHRE_SENSOR_TYPE_STATIONARY_DETECT UINT8_C(3)
#define CHRE_SENSOR_TYPE_GYROSCOPE UINT8_C(6)
#define CHRE_SENSOR_TYPE_UNCALIBRATED_GYROSCOPE UINT8_C(7)
#define CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD UINT8_C(8)
#define CHRE_SENSOR_TYPE_UNCALIBRATED_GEOMAGNETIC_FIELD UINT8_C(9)
#define CHRE_SENSOR_TYPE_PRESSURE UINT8_C(10)
#define CHRE_SENSOR_TYPE_LIGHT UINT8_C(12)
#define CHRE_SENSOR_TYPE_PROXIMITY UINT8_C(13)
#define CHRE_SENSOR_TYPE_UNCALIBRATED_ACCELEROMETER UINT8_C(55)
#define CHRE_SENSOR_TYPE_ACCELEROMETER_TEMPERATURE UINT8_C(56)
#define CHRE_SENSOR_TYPE_GYROSCOPE_TEMPERATURE UINT8_C(57)

//! A sensor's data events are CHRE_EVENT_SENSOR_DATA_EVENT_BASE plus its type.
#define CHRE_EVENT_SENSOR_ACCELEROMETER_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_ACCELEROMETER)
#define CHRE_EVENT_SENSOR_INSTANT_MOTION_DETECT_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_INSTANT_MOTION_DETECT)
#define CHRE_EVENT_SENSOR_STATIONARY_DETECT_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_STATIONARY_DETECT)
#define CHRE_EVENT_SENSOR_GYROSCOPE_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_GYROSCOPE)
#define CHRE_EVENT_SENSOR_UNCALIBRATED_GYROSCOPE_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_UNCALIBRATED_GYROSCOPE)
#define CHRE_EVENT_SENSOR_GEOMAGNETIC_FIELD_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_GEOMAGNETIC_FIELD)
#define CHRE_EVENT_SENSOR_UNCALIBRATED_GEOMAGNETIC_FIELD_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_UNCALIBRATED_GEOMAGNETIC_FIELD)
#define CHRE_EVENT_SENSOR_PRESSURE_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_PRESSURE)
#define CHRE_EVENT_SENSOR_LIGHT_DATA (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_LIGHT)
#define CHRE_EVENT_SENSOR_PROXIMITY_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_PROXIMITY)
#define CHRE_EVENT_SENSOR_UNCALIBRATED_ACCELEROMETER_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_UNCALIBRATED_ACCELEROMETER)
#define CHRE_EVENT_SENSOR_ACCELEROMETER_TEMPERATURE_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_ACCELEROMETER_TEMPERATURE)
#define CHRE_EVENT_SENSOR_GYROSCOPE_TEMPERATURE_DATA \
  (CHRE_EVENT_SENSOR_DATA_EVENT_BASE + CHRE_SENSOR_TYPE_GYROSCOPE_TEMPERATURE)

struct chreSensorDataHeader {
  // In nanoseconds, and deltas accumulate from it: with a base of 1 s and deltas of 20 ms, the
  // first reading is at 1.02 s and the second at 1.04 s.
  uint64_t baseTimestamp;
  uint32_t sensorHandle;
  // The real length of the readings array that follows, whose declared length is 1.
  uint16_t readingCount;
  // Brings the header to 16 bytes (8 + 4 + 2 + 2), where the readings start.
  uint8_t reserved[2];
};

// sizeof covers one reading only. A sample takes 16 bytes, so an event of 250 readings spans 16 +
// 250 * 16 = 4016 bytes.
struct chreSensorThreeAxisData {
  struct chreSensorDataHeader header;
  struct chreSensorThreeAxisSampleData {
    uint32_t timestampDelta;
    // Two views of the same 12 bytes: values[1] is y.
    union {
      float values[3];
      struct {
        float x;
        float y;
        float z;
      };
    };
  } readings[1];
};

struct chreSensorFloatData {
  struct chreSensorDataHeader header;
  struct chreSensorFloatSampleData {
    uint32_t timestampDelta;
    float value;
  } readings[1];
};

struct chreSensorByteData {
  struct chreSensorDataHeader header;
  struct chreSensorByteSampleData {
    uint32_t timestampDelta;
    // The flags overlay value, a single byte. Alignment of timestampDelta pads the sample to 8
    // bytes, and the three bytes after the union may hold anything, so read the byte and not a
    // whole word.
    union {
      uint8_t value;
      struct {
        uint8_t isNear : 1;
        uint8_t invalid : 1;
        uint8_t padding0 : 6;
      };
    };
  } readings[1];
};

// The event itself is the information: a sample has a time and no value, 4 bytes in all.
struct chreSensorOccurrenceData {
  struct chreSensorDataHeader header;
  struct chreSensorOccurrenceSampleData {
    uint32_t timestampDelta;
  } readings[1];
};

struct chreSensorInfo {
  const char *sensorName;
  uint8_t sensorType;
  uint8_t isOnChange : 1;
  uint8_t isOneShot : 1;
  uint8_t unusedFlags : 6;
  // In nanoseconds: 5000000 is 5 ms, or at most 200 Hz.
  uint64_t minInterval;
};

// Both times are in nanoseconds; an interval of 20000000 is 50 Hz.
struct chreSensorSamplingStatus {
  uint64_t interval;
  uint64_t latency;
  bool enabled;
};

//! As the platform declares it: no fixed underlying type, so int-sized on most ABIs and one byte
//! where enums are short (-fshort-enums, the DSP's default). In C++ such an enum holds only the
//! values 0 to 7 of its enumerators' range; a nanoapp that passes any other value converts it
//! in C, where every value of the compatible integer type is the enum's.
enum chreSensorConfigureMode {
  // Among the nonzero modes the low bit marks an active request: 3 and 5 are the active forms of
  // the passive 2 and 4.
  CHRE_SENSOR_CONFIGURE_MODE_DONE = 0,
  CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS = 2,
  CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS = 3,
  CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT = 4,
  CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT = 5,
};

//! Interval or latency value meaning "no preference".
#define CHRE_SENSOR_INTERVAL_DEFAULT UINT64_MAX
#define CHRE_SENSOR_LATENCY_DEFAULT UINT64_MAX

// Test the result before using *handle, which a failed call may leave unwritten.
bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle);
bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info);
bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status);
bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency);

// Passes "no preference" for both times, since a zero would be an actual value. Being static
// inline, it needs no runtime symbol beyond chreSensorConfigure.
static inline bool chreSensorConfigureModeOnly(uint32_t sensorHandle,
                                               enum chreSensorConfigureMode mode) {
  return chreSensorConfigure(sensorHandle, mode, CHRE_SENSOR_INTERVAL_DEFAULT,
                             CHRE_SENSOR_LATENCY_DEFAULT);
}

CHRE_EXTERN_C_END

#endif  // CHRE_SENSOR_H_

/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_SENSOR_H_
#define CHRE_SENSOR_H_

#include <chre/common.h>
#include <stdbool.h>
#include <stdint.h>

CHRE_EXTERN_C_BEGIN

struct chreSensorDataHeader {
  uint64_t baseTimestamp;
  uint32_t sensorHandle;
  uint16_t readingCount;
  uint8_t reserved[2];
};

struct chreSensorThreeAxisData {
  struct chreSensorDataHeader header;
  struct chreSensorThreeAxisSampleData {
    uint32_t timestampDelta;
    union {
      float values[3];
      struct {
        float x;
        float y;
        float z;
      };
    };
  } readings[];
};

struct chreSensorFloatData {
  struct chreSensorDataHeader header;
  struct chreSensorFloatSampleData {
    uint32_t timestampDelta;
    float value;
  } readings[];
};

struct chreSensorByteData {
  struct chreSensorDataHeader header;
  struct chreSensorByteSampleData {
    uint32_t timestampDelta;
    union {
      uint8_t value;
      struct {
        uint8_t isNear : 1;
        uint8_t invalid : 1;
        uint8_t padding0 : 6;
      };
    };
  } readings[];
};

struct chreSensorOccurrenceData {
  struct chreSensorDataHeader header;
  struct chreSensorOccurrenceSampleData {
    uint32_t timestampDelta;
  } readings[];
};

struct chreSensorInfo {
  const char *sensorName;
  uint8_t sensorType;
  uint8_t isOnChange : 1;
  uint8_t isOneShot : 1;
  uint8_t unusedFlags : 6;
  uint64_t minInterval;
};

struct chreSensorSamplingStatus {
  uint64_t interval;
  uint64_t latency;
  bool enabled;
};

//! One byte wide, as the runtime passes it.
#ifdef __cplusplus
enum chreSensorConfigureMode : uint8_t {
#else
enum chreSensorConfigureMode {
#endif
  CHRE_SENSOR_CONFIGURE_MODE_DONE = 0,
  CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_CONTINUOUS = 2,
  CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS = 3,
  CHRE_SENSOR_CONFIGURE_MODE_PASSIVE_ONE_SHOT = 4,
  CHRE_SENSOR_CONFIGURE_MODE_ONE_SHOT = 5,
};

//! Interval or latency value meaning "no preference".
#define CHRE_SENSOR_INTERVAL_DEFAULT UINT64_MAX
#define CHRE_SENSOR_LATENCY_DEFAULT UINT64_MAX

bool chreSensorFindDefault(uint8_t sensorType, uint32_t *handle);
bool chreGetSensorInfo(uint32_t sensorHandle, struct chreSensorInfo *info);
bool chreGetSensorSamplingStatus(uint32_t sensorHandle, struct chreSensorSamplingStatus *status);
bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency);

static inline bool chreSensorConfigureModeOnly(uint32_t sensorHandle,
                                               enum chreSensorConfigureMode mode) {
  return chreSensorConfigure(sensorHandle, mode, CHRE_SENSOR_INTERVAL_DEFAULT,
                             CHRE_SENSOR_LATENCY_DEFAULT);
}

CHRE_EXTERN_C_END

#endif  // CHRE_SENSOR_H_

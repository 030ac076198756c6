/*
 * Copyright 2026 The ORVELT Authors.
 */
#ifndef ORVELT_SRC_SENSOR_CONFIGURE_H_
#define ORVELT_SRC_SENSOR_CONFIGURE_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// chreSensorConfigure with a mode byte (0 to 255) as the chreSensorConfigureMode of that value,
// whatever it holds: CHRE's answer to a mode it does not know is the host's to see.
bool configure_sensor(uint32_t sensorHandle, uint32_t mode_byte, uint64_t interval,
                      uint64_t latency);

#ifdef __cplusplus
}
#endif

#endif  // ORVELT_SRC_SENSOR_CONFIGURE_H_

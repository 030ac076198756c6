/*
 * Copyright 2026 The ORVELT Authors.
 *
 * chreSensorConfigure, in C: a nanoapp may pass any integer as the mode, and in C every int
 * value is a value of the enum, whereas C++ leaves values outside the declared ones undefined.
 * The runtime takes the mode on as a plain integer.
 */
#include <chre.h>

bool orvelt_sim_sensor_configure(uint32_t sensorHandle, int32_t mode, uint64_t interval,
                                 uint64_t latency);

bool chreSensorConfigure(uint32_t sensorHandle, enum chreSensorConfigureMode mode,
                         uint64_t interval, uint64_t latency) {
  return orvelt_sim_sensor_configure(sensorHandle, (int32_t)mode, interval, latency);
}

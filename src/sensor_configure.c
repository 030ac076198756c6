/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The host's mode byte reaches chreSensorConfigure from here, in C, where it becomes a
 * chreSensorConfigureMode. The enum has no fixed underlying type, so in C++ it holds only the
 * values of its enumerators' range (0 to 7) and a conversion of any other byte from the host
 * would be undefined; in C it holds every value of its compatible integer type, every byte.
 */
#include "sensor_configure.h"

#include <chre.h>

bool configure_sensor(uint32_t sensorHandle, uint32_t mode_byte, uint64_t interval,
                      uint64_t latency) {
  return chreSensorConfigure(sensorHandle, (enum chreSensorConfigureMode)mode_byte, interval,
                             latency);
}

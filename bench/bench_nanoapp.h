// Copyright 2026 The ORVELT Authors.
//
// The real orvelt.so loaded beside the trivial runtime, and the inputs the measurements feed it.
#ifndef ORVELT_BENCH_BENCH_NANOAPP_H_
#define ORVELT_BENCH_BENCH_NANOAPP_H_

#include <chre.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"

namespace orvelt::bench {

//! Path of the nanoapp measured, set by the build.
inline const char *nanoappPath() { return ORVELT_NANOAPP_PATH; }

//! Loads the nanoapp by its descriptor and starts it. Every symbol is bound at load, so that no
//! lazy binding is counted with the first event. Null on failure, with the reason in *error.
inline const chreNslNanoappInfo *loadNanoapp(const char *path, std::string *error) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  const auto *info =
      static_cast<const chreNslNanoappInfo *>(dlsym(handle, CHRE_NSL_DSO_NANOAPP_INFO_SYMBOL_NAME));
  if (info == nullptr || !info->entryPoints.start()) {
    *error = std::string(path) + ": no descriptor, or the nanoapp refused to start";
    return nullptr;
  }
  return info;
}

//! A sensor data event in CHRE's layout, held in 8-byte aligned storage.
struct ThreeAxisEvent {
  std::vector<uint64_t> storage;
  const void *data() const { return storage.data(); }
};

//! Room for a record of type Record (a CHRE sensor data record) with `readings` readings, all
//! zero but its header; the record to fill in.
template <typename Record>
Record *eventRecord(ThreeAxisEvent *event, uint16_t readings, uint64_t baseTimestamp) {
  const size_t bytes = offsetof(Record, readings) + readings * sizeof(Record::readings[0]);
  event->storage.assign((bytes + 7) / 8, 0);
  auto *data = reinterpret_cast<Record *>(event->storage.data());
  data->header.baseTimestamp = baseTimestamp;
  data->header.readingCount = readings;
  return data;
}

//! An accelerometer event of `readings` readings, 20 ms apart, from baseTimestamp.
inline ThreeAxisEvent threeAxisEvent(uint16_t readings, uint64_t baseTimestamp,
                                     uint32_t delta = 20000000) {
  ThreeAxisEvent event;
  auto *data = eventRecord<chreSensorThreeAxisData>(&event, readings, baseTimestamp);
  for (uint32_t k = 0; k < readings; ++k) {
    data->readings[k].timestampDelta = delta;
    data->readings[k].x = static_cast<float>(k) * 0.5f;
    data->readings[k].y = -9.81f;
    data->readings[k].z = static_cast<float>(k % 7);
  }
  return event;
}

//! A pressure (float) or proximity (byte) event of `readings` readings, 20 ms apart: the two
//! record shapes are one, the delta and then the value word (a float, or the byte with isNear
//! in bit 0, set in every other reading).
inline ThreeAxisEvent oneValueEvent(bool byteReadings, uint16_t readings, uint64_t baseTimestamp,
                                    uint32_t delta = 20000000) {
  ThreeAxisEvent event;
  auto *data = eventRecord<chreSensorFloatData>(&event, readings, baseTimestamp);
  for (uint32_t k = 0; k < readings; ++k) {
    chreSensorFloatData::chreSensorFloatSampleData &r = data->readings[k];
    r.timestampDelta = delta;
    if (byteReadings) {
      const uint32_t value = k & 1u;
      std::memcpy(&r.value, &value, sizeof(value));
    } else {
      r.value = 1013.25f + static_cast<float>(k % 100) * 0.01f;
    }
  }
  return event;
}

//! A command as the host sends it: record and message.
struct HostCommand {
  vrx_napp_cmd_msg_s_v01 record{};
  chreMessageFromHostData message{};
};

//! The command of type `type` (0x10001 to 0x1000B) for sensor type 1, handle 1, 50 Hz.
inline void hostCommand(uint32_t type, HostCommand *command) {
  command->record = {};
  command->record.latency = 0;
  command->record.rate = 51200;
  command->record.sensorType = SENS_TYPE_ACCEL_V01;
  command->record.sensorHandle = 1;
  command->record.mode = CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS;
  command->message = {};
  command->message.messageType = type;
  command->message.messageSize = sizeof(command->record);
  command->message.message = &command->record;
}

}  // namespace orvelt::bench

#endif  // ORVELT_BENCH_BENCH_NANOAPP_H_

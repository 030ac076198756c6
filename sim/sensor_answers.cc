// Copyright 2026 The ORVELT Authors.
//
// The table's answers to CHRE's sensor calls: found, described and reported as each sensor's
// scripted answers say (the honest answer where they say nothing); configure decided by the
// script or by the framework's rules (sensor_rules.cc).
#include <cstring>
#include <memory>

#include "orvelt_sim/sensor_table.h"

namespace orvelt::sim {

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
  const ScriptedAnswers &answers = s->answers;
  const bool fills = answers.infoFills.value_or(true);
  if (fills) {
    const size_t size = s->name.size() + 1;
    if (s->nameCopySize != size || std::memcmp(s->nameCopy.get(), s->name.c_str(), size) != 0) {
      std::shared_ptr<char[]> copy(new char[size]);
      std::memcpy(copy.get(), s->name.c_str(), size);
      s->nameCopy = std::move(copy);
      s->nameCopySize = size;
    }
    info->sensorName = s->nameCopy.get();
    info->sensorType = answers.infoType.value_or(s->type);
    info->isOnChange = s->isOnChange;
    info->isOneShot = s->isOneShot;
    info->unusedFlags = 0;
    info->minInterval = s->minInterval;
  }
  return answers.infoResult.value_or(fills);
}

bool SensorTable::samplingStatus(uint32_t handle, chreSensorSamplingStatus *status) const {
  const Sensor *s = byHandle(handle);
  if (s == nullptr) {
    return false;
  }
  const ScriptedAnswers &answers = s->answers;
  const bool result = answers.statusResult.value_or(true);
  if (answers.statusFills.value_or(result)) {
    *status = s->status;
    if (answers.enabledByte) {
      // Stored as the bool's byte, whatever it holds, to test a caller's reading of bit 0.
      std::memcpy(&status->enabled, &*answers.enabledByte, 1);
    }
  }
  return result;
}

bool SensorTable::configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency) {
  Sensor *s = byHandle(handle);
  if (s == nullptr) {
    return false;
  }
  const std::optional<bool> scripted = s->answers.configureResult;
  if (scripted) {
    if (*scripted) {
      s->status.enabled = mode != CHRE_SENSOR_CONFIGURE_MODE_DONE;
      s->status.interval = interval;
      s->status.latency = latency;
    }
    return *scripted;
  }
  return applyRules(*s, mode, interval, latency);
}

}  // namespace orvelt::sim

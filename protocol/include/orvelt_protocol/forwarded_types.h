/*
 * Copyright 2026 The ORVELT Authors.
 *
 * Which sensor types ORVELT forwards to the host, with which payload, and the app ID its
 * batches carry. One table for the nanoapp (which builds its lookup from it at compile time)
 * and for the host side; freestanding C++17, nothing here takes code or data at run time
 * unless a caller reads it at run time.
 */
#ifndef ORVELT_PROTOCOL_FORWARDED_TYPES_H_
#define ORVELT_PROTOCOL_FORWARDED_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#include "chre_proxy_v01.h"

namespace orvelt::protocol {

//! The nanoapp's app ID: 0x20, the vendor tag "TARV" in ASCII, then 0x00 0x00 0x40. The
//! descriptor carries it, and so does every batch (on the link 40 00 00 56 52 41 54 20).
inline constexpr uint64_t kAppId = UINT64_C(0x2054415256000040);

//! The CHRE data record that a sensor type's data events carry.
enum class PayloadKind : uint8_t {
  kThreeAxis,   //!< chreSensorThreeAxisData: x, y, z per reading
  kFloat,       //!< chreSensorFloatData: one float value per reading
  kByte,        //!< chreSensorByteData: one byte per reading, bit 0 isNear
  kOccurrence,  //!< chreSensorOccurrenceData: the event itself, no values
};

//! The numAxis (a vrx_numaxis_e_v01 value) of every batch of a payload kind.
constexpr uint8_t numAxisOf(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::kThreeAxis:
      return NUM_AXIS_THREE_V01;
    case PayloadKind::kFloat:
    case PayloadKind::kByte:
      return NUM_AXIS_ONE_V01;
    case PayloadKind::kOccurrence:
      break;
  }
  return NUM_AXIS_EMBEDDED_V01;
}

//! One forwarded sensor type: its number (CHRE's), its payload, the short name that the host
//! tools show and read for it, the unit of its values as CHRE reports them (empty where they
//! have none), and the name of its one value (empty for three-axis and occurrence payloads).
struct ForwardedType {
  uint8_t sensorType;
  PayloadKind payload;
  const char *shortName;
  const char *unit;
  const char *valueName;
};

//! Every sensor type that the nanoapp forwards; data events of any other type send nothing.
//! Batches go out under VRX_SENSOR_EVENT_MSG_BASE_V01 plus the type.
inline constexpr ForwardedType kForwardedTypes[] = {
    {SENS_TYPE_ACCEL_V01, PayloadKind::kThreeAxis, "accel", "m/s^2", ""},
    {SENS_TYPE_ANY_MOTION_V01, PayloadKind::kOccurrence, "any-motion", "", ""},
    {SENS_TYPE_NO_MOTION_V01, PayloadKind::kOccurrence, "no-motion", "", ""},
    {SENS_TYPE_GYRO_V01, PayloadKind::kThreeAxis, "gyro", "rad/s", ""},
    {SENS_TYPE_GYRO_UNCAL_V01, PayloadKind::kThreeAxis, "gyro-uncal", "rad/s", ""},
    {SENS_TYPE_MAG_V01, PayloadKind::kThreeAxis, "mag", "uT", ""},
    {SENS_TYPE_MAG_UNCAL_V01, PayloadKind::kThreeAxis, "mag-uncal", "uT", ""},
    {SENS_TYPE_BARO_V01, PayloadKind::kFloat, "baro", "hPa", "hpa"},
    {SENS_TYPE_PROX_V01, PayloadKind::kByte, "prox", "", "near"},
    // CHRE's uncalibrated accelerometer; vrx_senstype_e_v01 has no name for it.
    {55, PayloadKind::kThreeAxis, "accel-uncal", "m/s^2", ""},
};

inline constexpr size_t kForwardedTypeCount = sizeof(kForwardedTypes) / sizeof(kForwardedTypes[0]);

//! The row of a sensor type, or null for a type that is not forwarded.
constexpr const ForwardedType *findForwardedType(uint32_t sensorType) {
  for (const ForwardedType &row : kForwardedTypes) {
    if (row.sensorType == sensorType) {
      return &row;
    }
  }
  return nullptr;
}

//! The largest forwarded sensor type: a lookup table by type needs this many entries plus one.
constexpr uint8_t largestForwardedType() {
  uint8_t largest = 0;
  for (const ForwardedType &row : kForwardedTypes) {
    largest = row.sensorType > largest ? row.sensorType : largest;
  }
  return largest;
}

}  // namespace orvelt::protocol

#endif  // ORVELT_PROTOCOL_FORWARDED_TYPES_H_

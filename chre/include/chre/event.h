/* Copyright 2026 The ORVELT Authors. */
#ifndef CHRE_EVENT_H_
#define CHRE_EVENT_H_

#include <chre/common.h>
#include <stddef.h>
#include <stdint.h>

CHRE_EXTERN_C_BEGIN

//! Event type of a message from the host; its data is a chreMessageFromHostData.
#define CHRE_EVENT_MESSAGE_FROM_HOST UINT16_C(0x0001)

//! Sensor data events are this base plus the sensor type.
#define CHRE_EVENT_SENSOR_DATA_EVENT_BASE UINT16_C(0x0100)
//! The sensors' other events (sampling changes and the like) start here.
#define CHRE_EVENT_SENSOR_OTHER_EVENTS_BASE UINT16_C(0x0200)

struct chreMessageFromHostData {
  uint32_t messageType;
  uint32_t messageSize;
  const void *message;
  uint16_t hostEndpoint;
};

//! Called by the runtime once the host has released an outgoing message.
typedef void(chreMessageFreeFunction)(void *message, size_t messageSize);

CHRE_EXTERN_C_END

#endif  // CHRE_EVENT_H_

// Copyright 2026 The ORVELT Authors.
//
// The event fuzzer's input, decoded: events (host messages and sensor data in the layout their
// type selects) and the runtime's answers for each.
#ifndef ORVELT_FUZZ_EVENT_INPUT_H_
#define ORVELT_FUZZ_EVENT_INPUT_H_

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "event_model.h"

namespace orvelt::fuzz {

//! The heap's and the sends' answers for one event.
Answers heapAnswers(FuzzedDataProvider &in);
//! The sensor's answers for the command, added to `a`.
void sensorAnswers(FuzzedDataProvider &in, uint32_t command, Answers &a);
//! A host message: a type around the command and alias ranges or any, a payload of up to 80
//! bytes, now and then none.
MessageFromHost messageFromHost(FuzzedDataProvider &in);
//! A sensor event type: a forwarded one, any near them, or any at all.
uint16_t sensorEventType(FuzzedDataProvider &in);
SensorEvent sensorEvent(FuzzedDataProvider &in, uint16_t type);

}  // namespace orvelt::fuzz

#endif  // ORVELT_FUZZ_EVENT_INPUT_H_

/*
 * Copyright 2026 The ORVELT Authors.
 */
#include "workload.h"

#include <stddef.h>
#include <string.h>

#include "chre_proxy_v01.h"
#include "trivial_chre.h"

#define BASE_TIMESTAMP UINT64_C(1000000000)
#define DELTA UINT32_C(20000000)
//! Bits of the single-precision 1.0, what a near proximity reading gives.
#define ONE_BITS UINT32_C(0x3F800000)
#define COMMANDS (NAPP_CMD_SENS_TRIG_ON_DEMAND_V01 - NAPP_CMD_RESET_TESTAPP_V01 + 1)

//! Room for the largest event: its header and three-axis readings.
static uint64_t storage[(sizeof(struct chreSensorDataHeader) +
                         WORKLOAD_READINGS * sizeof(struct chreSensorThreeAxisSampleData)) /
                        8];
static vrx_napp_cmd_msg_s_v01 command;
static struct chreMessageFromHostData message;
//! The sensor type of each sensor event's kind.
static const uint8_t sensor_types[] = {SENS_TYPE_ACCEL_V01, SENS_TYPE_BARO_V01, SENS_TYPE_PROX_V01};
//! The trivial runtime's sends when the current workload started.
static uint32_t sends_at_start;

const char *workload_name(workload_kind kind) {
  static const char *const names[] = {"three-axis", "float", "byte", "commands"};
  return names[kind];
}

// Value words a reading of the kind holds, after its delta.
static uint32_t value_words(workload_kind kind) { return kind == WORKLOAD_THREE_AXIS ? 3 : 1; }

workload_event workload_sensor_event(workload_kind kind, uint16_t readings) {
  const uint32_t words = value_words(kind);
  uint8_t *data = (uint8_t *)storage;
  if (readings > WORKLOAD_READINGS) {
    readings = WORKLOAD_READINGS;
  }
  memset(storage, 0, sizeof(storage));
  struct chreSensorDataHeader header;
  memset(&header, 0, sizeof(header));
  header.baseTimestamp = BASE_TIMESTAMP;
  header.sensorHandle = sensor_types[kind];
  header.readingCount = readings;
  memcpy(data, &header, sizeof(header));
  // A linear congruential sequence, whose low bit alternates.
  uint32_t bits = ONE_BITS;
  for (uint32_t k = 0; k < readings; ++k) {
    uint8_t *reading = data + sizeof(header) + k * (4 + 4 * words);
    const uint32_t delta = DELTA;
    memcpy(reading, &delta, sizeof(delta));
    for (uint32_t w = 0; w < words; ++w) {
      bits = bits * 1664525u + 1013904223u;
      memcpy(reading + 4 + 4 * w, &bits, sizeof(bits));
    }
  }
  const workload_event event = {(uint16_t)(CHRE_EVENT_SENSOR_DATA_EVENT_BASE + sensor_types[kind]),
                                storage};
  return event;
}

bool workload_event_at(workload_kind kind, uint32_t index, workload_event *event) {
  if (index == 0) {
    sends_at_start = trivialChreSends();
  }
  if (kind != WORKLOAD_COMMANDS) {
    if (index != 0) {
      return false;
    }
    *event = workload_sensor_event(kind, WORKLOAD_READINGS);
    return true;
  }
  if (index >= COMMANDS) {
    return false;
  }
  // As the host sends them, for sensor type 1, handle 1, at 50 Hz.
  memset(&command, 0, sizeof(command));
  command.latency = 0;
  command.rate = 51200;
  command.sensorType = SENS_TYPE_ACCEL_V01;
  command.sensorHandle = 1;
  command.mode = CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS;
  memset(&message, 0, sizeof(message));
  message.messageType = NAPP_CMD_RESET_TESTAPP_V01 + index;
  message.messageSize = sizeof(command);
  message.message = &command;
  event->type = CHRE_EVENT_MESSAGE_FROM_HOST;
  event->data = &message;
  return true;
}

static uint32_t word_at(const void *p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

const char *workload_check(workload_kind kind) {
  const uint32_t sends = trivialChreSends() - sends_at_start;
  if (kind == WORKLOAD_COMMANDS) {
    // The last answer is the on-demand trigger's, which fails.
    vrx_napp_evt_msg_s_v01 answer;
    memcpy(&answer, trivialChreLastMessage(), sizeof(answer));
    if (sends != COMMANDS || answer.rc != VRX_RC_FAILED_V01) {
      return "the eleven commands were not answered";
    }
    return NULL;
  }
  const uint32_t batches = (WORKLOAD_READINGS + VRX_MAX_SAMPLES_V01 - 1) / VRX_MAX_SAMPLES_V01;
  const uint8_t *data = (const uint8_t *)storage;
  vrx_sensor_event_msg_v01 last;
  memcpy(&last, trivialChreLastMessage(), sizeof(last));
  if (sends != batches || (uint32_t)last.sensorType != sensor_types[kind]) {
    return "the event did not give one batch per 100 readings, of its type";
  }
  // The last batch: its first sample is reading `first`, first + 1 deltas from the base; its
  // last sample is the event's last reading, the value words as the nanoapp must give them.
  const uint32_t first = (batches - 1) * VRX_MAX_SAMPLES_V01;
  const uint32_t count = WORKLOAD_READINGS - first;
  const uint32_t words = value_words(kind);
  const uint8_t *reading =
      data + sizeof(struct chreSensorDataHeader) + (WORKLOAD_READINGS - 1) * (4 + 4 * words);
  uint32_t want_x = word_at(reading + 4);
  if (kind == WORKLOAD_BYTE) {
    want_x = (want_x & 1u) != 0 ? ONE_BITS : 0;
  }
  const uint32_t want_y = words == 3 ? word_at(reading + 8) : 0;
  const uint32_t want_z = words == 3 ? word_at(reading + 12) : 0;
  const vrx_sens_sample_s_v01 *sample = &last.samples[count - 1];
  if (last.samples_len != count || last.samplesInfo.numSamples != count ||
      last.firstSampleTs != BASE_TIMESTAMP + (uint64_t)(first + 1) * DELTA ||
      last.samples[0].deltaTime != 0 || sample->deltaTime != DELTA ||
      word_at(&sample->x) != want_x || word_at(&sample->y) != want_y ||
      word_at(&sample->z) != want_z) {
    return "the last batch is not what the event holds";
  }
  return NULL;
}

/* The markers: their first instructions are what a counter looks for. */
__attribute__((noinline)) void measure_begin(void) { __asm__ volatile("" ::: "memory"); }
__attribute__((noinline)) void measure_end(void) { __asm__ volatile("" ::: "memory"); }

const char *workload_run(const struct chreNslNanoappInfo *app, workload_kind kind) {
  chreNanoappHandleEventFunction *const handle_event = app->entryPoints.handleEvent;
  workload_event event;
  for (uint32_t i = 0; workload_event_at(kind, i, &event); ++i) {
    const uint16_t type = event.type;
    const void *const data = event.data;
    measure_begin();
    handle_event(0, type, data);
    measure_end();
  }
  return workload_check(kind);
}

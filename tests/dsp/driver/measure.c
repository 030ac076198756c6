/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The workloads of the DSP cost figures. Each event goes to nanoappHandleEvent between a call
 * of measure_begin() and one of measure_end(), so that a count of the packets qemu executes
 * between the two (scripts: bench/count_dsp_packets.sh) is the event's cost: the nanoapp, its
 * memcpy and memset, and this trivial runtime's few packets per call, as the x86 count takes
 * them. The events, in order: three-axis, float and byte events of MEASURE_READINGS readings,
 * then one of each host command, 0x10001 to 0x1000B.
 */
#include "measure.h"

#include "rt.h"
#include "stack.h"

#define MEASURE_READINGS 10000u
#define PAINT_BYTES 16384u

static uint64_t block_store[2048 / 8];

static void *trivial_alloc(uint32_t bytes) {
  STACK_NOTE_CALLER();
  return bytes <= sizeof(block_store) ? block_store : NULL;
}

static void trivial_free(void *ptr) { (void)ptr; }

static bool trivial_send(void *message, uint32_t size, uint32_t type,
                         chreMessageFreeFunction *free_callback) {
  STACK_NOTE_CALLER();
  (void)type;
  free_callback(message, size);
  return true;
}

static bool trivial_find(uint8_t type, uint32_t *handle) {
  *handle = type;
  return true;
}

static bool trivial_info(uint32_t handle, struct chreSensorInfo *info) {
  info->sensorName = "Accelerometer";
  info->sensorType = (uint8_t)handle;
  info->minInterval = 5000000;
  return true;
}

static bool trivial_status(uint32_t handle, struct chreSensorSamplingStatus *status) {
  (void)handle;
  status->interval = 20000000;
  status->latency = 0;
  status->enabled = true;
  return true;
}

static bool trivial_configure(uint32_t handle, enum chreSensorConfigureMode mode, uint64_t interval,
                              uint64_t latency) {
  (void)handle;
  (void)mode;
  (void)interval;
  (void)latency;
  return true;
}

static const import_entry imports[] = {
    {"chreHeapAlloc", (void *)trivial_alloc},
    {"chreHeapFree", (void *)trivial_free},
    {"chreSendMessageToHost", (void *)trivial_send},
    {"chreSensorFindDefault", (void *)trivial_find},
    {"chreGetSensorInfo", (void *)trivial_info},
    {"chreGetSensorSamplingStatus", (void *)trivial_status},
    {"chreSensorConfigure", (void *)trivial_configure},
    {"memcpy", (void *)memcpy},  // as they are: no bookkeeping in the copies
    {"memset", (void *)memset},
    {"strlen", (void *)strlen},
};

const import_entry *measure_import_table(size_t *count) {
  *count = sizeof(imports) / sizeof(imports[0]);
  return imports;
}

/* The markers: their first packets are what the counter looks for. */
__attribute__((noinline)) void measure_begin(void) { __asm__ volatile("" ::: "memory"); }
__attribute__((noinline)) void measure_end(void) { __asm__ volatile("" ::: "memory"); }

static void run(const nanoapp_image *image, const char *what, uint16_t type, const void *data) {
  const uintptr_t sp = rt_sp();
  stack_paint(sp, PAINT_BYTES);
  stack_now.deepest_call = 0;
  stack_now.event_sp = sp;
  measure_begin();
  image->info->entryPoints.handleEvent(0, type, data);
  measure_end();
  stack_now.event_sp = 0;
  out_str("event ");
  out_str(what);
  out_str(": stack ");
  out_dec(stack_painted_depth(sp, PAINT_BYTES));
  out_str(" bytes painted, ");
  out_dec(stack_now.deepest_call);
  out_str(" at the deepest runtime call\n");
}

/* Readings of a fixed pattern: deltas of 20 ms, values that differ from reading to reading. */
static uint8_t event_data[16 + 16 * MEASURE_READINGS] __attribute__((aligned(8)));

static void fill_event(uint32_t stride) {
  memset(event_data, 0, sizeof(event_data));
  const uint64_t base = 1000000000;
  memcpy(event_data, &base, 8);
  const uint16_t count = MEASURE_READINGS;
  memcpy(event_data + 12, &count, 2);
  uint32_t x = 0x3F800000u;
  for (uint32_t k = 0; k < MEASURE_READINGS; ++k) {
    uint8_t *r = event_data + 16 + k * stride;
    const uint32_t delta = 20000000;
    memcpy(r, &delta, 4);
    for (uint32_t v = 4; v < stride; v += 4) {
      x = x * 1664525u + 1013904223u;
      memcpy(r + v, &x, 4);
    }
  }
}

int measure(const nanoapp_image *image) {
  if (!image->info->entryPoints.start()) {
    out_str("nanoappStart returned false\n");
    return 1;
  }
  out_str("nanoapp text ");
  out_hex((uintptr_t)image->base + image->text_begin);
  out_str(" to ");
  out_hex((uintptr_t)image->base + image->text_end);
  out_str(", readings per event ");
  out_dec(MEASURE_READINGS);
  out_str("\n");
  fill_event(16);
  run(image, "three-axis", 0x0101, event_data);
  fill_event(8);
  run(image, "float", 0x010A, event_data);
  run(image, "byte", 0x010D, event_data);

  static uint8_t command[40] __attribute__((aligned(8)));
  memset(command, 0, sizeof(command));
  const uint64_t latency = 0;
  const uint32_t rate = 51200, sensor_type = 1, handle = 1, mode = 1;
  memcpy(command, &latency, 8);
  memcpy(command + 8, &rate, 4);
  memcpy(command + 12, &sensor_type, 4);
  memcpy(command + 20, &handle, 4);
  memcpy(command + 32, &mode, 4);
  static struct chreMessageFromHostData message;
  for (uint32_t type = 0x10001; type <= 0x1000B; ++type) {
    message.messageType = type;
    message.messageSize = sizeof(command);
    message.message = command;
    run(image, "command", CHRE_EVENT_MESSAGE_FROM_HOST, &message);
  }
  image->info->entryPoints.end();
  return 0;
}

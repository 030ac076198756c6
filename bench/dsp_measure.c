/*
 * Copyright 2026 The ORVELT Authors.
 *
 * The DSP's cost figures: loads the shipped orvelt.so with the trivial runtime as its imports
 * and runs the workloads (workload.h) under qemu-hexagon, which count_dsp_packets.sh has log
 * every packet it executes; the count between measure_begin and measure_end is an event's cost.
 * Around each event, outside the markers, the stack below it is painted and read back, and the
 * runtime's heap and send calls note how deep the nanoapp's stack was (stack.h).
 *
 *   orvelt-dsp-measure NANOAPP
 *
 * Exit status 0 when the nanoapp did every workload's whole job, 1 when not, 2 when it cannot
 * be loaded.
 */
#include <chre.h>

#include "elf_loader.h"
#include "rt.h"
#include "stack.h"
#include "workload.h"

#define PAINT_BYTES 16384u

static const import_entry imports[] = {
    {"chreHeapAlloc", (void *)chreHeapAlloc},
    {"chreHeapFree", (void *)chreHeapFree},
    {"chreSendMessageToHost", (void *)chreSendMessageToHost},
    {"chreSensorFindDefault", (void *)chreSensorFindDefault},
    {"chreGetSensorInfo", (void *)chreGetSensorInfo},
    {"chreGetSensorSamplingStatus", (void *)chreGetSensorSamplingStatus},
    {"chreSensorConfigure", (void *)chreSensorConfigure},
    {"memcpy", (void *)memcpy},  // as they are: no bookkeeping in the copies
    {"memset", (void *)memset},
    {"strlen", (void *)strlen},
};

// One event between the markers, the stack below it painted before and read back after. What
// the call needs is in registers before the first marker, so that the count starts at the call.
static void deliver(const nanoapp_image *image, const workload_event *event, const char *what) {
  chreNanoappHandleEventFunction *const handle_event = image->info->entryPoints.handleEvent;
  const uint16_t type = event->type;
  const void *const data = event->data;
  const uintptr_t sp = rt_sp();
  stack_paint(sp, PAINT_BYTES);
  stack_now.deepest_call = 0;
  stack_now.event_sp = sp;
  measure_begin();
  handle_event(0, type, data);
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

static uint8_t *nanoapp_file;
static size_t nanoapp_cap;

int driver_main(int argc, char **argv) {
  if (argc != 2) {
    out_str("usage: orvelt-dsp-measure NANOAPP\n");
    return 2;
  }
  int err = 0;
  const long size = rt_read_file(argv[1], &nanoapp_file, &nanoapp_cap, &err);
  if (size < 0) {
    out_str("cannot read ");
    out_str(argv[1]);
    out_str(": error ");
    out_dec((uint64_t)err);
    out_str("\n");
    return 2;
  }
  nanoapp_image image;
  if (!nanoapp_load(&image, argv[1], nanoapp_file, (size_t)size, imports,
                    sizeof(imports) / sizeof(imports[0]))) {
    return 2;
  }
  if (!image.info->entryPoints.start()) {
    out_str("nanoappStart returned false\n");
    return 1;
  }
  out_str("nanoapp text ");
  out_hex((uintptr_t)image.base + image.text_begin);
  out_str(" to ");
  out_hex((uintptr_t)image.base + image.text_end);
  out_str(", readings per event ");
  out_dec(WORKLOAD_READINGS);
  out_str("\n");
  int status = 0;
  for (int k = WORKLOAD_THREE_AXIS; k <= WORKLOAD_COMMANDS; ++k) {
    const workload_kind kind = (workload_kind)k;
    const char *what = kind == WORKLOAD_COMMANDS ? "command" : workload_name(kind);
    workload_event event;
    for (uint32_t i = 0; workload_event_at(kind, i, &event); ++i) {
      deliver(&image, &event, what);
    }
    const char *fault = workload_check(kind);
    if (fault != NULL) {
      out_str(workload_name(kind));
      out_str(": ");
      out_str(fault);
      out_str("\n");
      status = 1;
    }
  }
  image.info->entryPoints.end();
  return status;
}

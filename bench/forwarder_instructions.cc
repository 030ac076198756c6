// Copyright 2026 The ORVELT Authors.
//
// The workload that count_instructions.sh runs under callgrind: the real orvelt.so, loaded
// beside the trivial runtime, handles either one accelerometer event of 65535 readings or one
// of each of the eleven host commands. Only nanoappHandleEvent and what it calls is counted, so
// setting up the input here costs nothing in the figures. Afterwards the driver checks that the
// nanoapp did the whole job and exits 1 if not.
//
// Usage: forwarder_instructions event | float | byte | commands
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_nanoapp.h"
#include "trivial_chre.h"

namespace {

using orvelt::bench::HostCommand;

constexpr uint16_t kReadings = 65535;
constexpr uint64_t kBase = 1000000000;
constexpr uint32_t kDelta = 20000000;

int fail(const char *what) {
  std::fprintf(stderr, "forwarder_instructions: %s\n", what);
  return 1;
}

int forwardOneEvent(const chreNslNanoappInfo &app) {
  const orvelt::bench::ThreeAxisEvent event = orvelt::bench::threeAxisEvent(kReadings, kBase);
  app.entryPoints.handleEvent(0, CHRE_EVENT_SENSOR_DATA_EVENT_BASE + SENS_TYPE_ACCEL_V01,
                              event.data());
  // 655 batches of 100 and one of 35; the last starts at reading 65500, 65501 deltas in.
  if (trivialChreSends() != 656 || trivialChreLastType() != 0x0101) {
    return fail("the event did not give 656 batches of type 0x0101");
  }
  vrx_sensor_event_msg_v01 last;
  std::memcpy(&last, trivialChreLastMessage(), sizeof(last));
  if (last.samples_len != 35 || last.samplesInfo.numSamples != 35 ||
      last.firstSampleTs != kBase + 65501ull * kDelta || last.samples[0].deltaTime != 0 ||
      last.samples[34].deltaTime != kDelta || last.samples[34].x != 65534 * 0.5f) {
    return fail("the last batch is not what the event holds");
  }
  return 0;
}

// One pressure or proximity event of 65535 readings, as the three-axis one.
int forwardOneValueEvent(const chreNslNanoappInfo &app, bool byteReadings) {
  const uint8_t type = byteReadings ? SENS_TYPE_PROX_V01 : SENS_TYPE_BARO_V01;
  const orvelt::bench::ThreeAxisEvent event =
      orvelt::bench::oneValueEvent(byteReadings, kReadings, kBase);
  app.entryPoints.handleEvent(0, CHRE_EVENT_SENSOR_DATA_EVENT_BASE + type, event.data());
  if (trivialChreSends() != 656 || trivialChreLastType() != 0x0100u + type) {
    return fail("the one-value event did not give 656 batches of its type");
  }
  vrx_sensor_event_msg_v01 last;
  std::memcpy(&last, trivialChreLastMessage(), sizeof(last));
  const float want = byteReadings ? 0.0f : 1013.25f + 34 * 0.01f;  // reading 65534
  if (last.samples_len != 35 || last.firstSampleTs != kBase + 65501ull * kDelta ||
      last.samples[34].deltaTime != kDelta || last.samples[34].x != want ||
      last.samples[34].y != 0.0f || last.samples[34].z != 0.0f) {
    return fail("the last one-value batch is not what the event holds");
  }
  return 0;
}

int answerEveryCommand(const chreNslNanoappInfo &app) {
  HostCommand command;
  for (uint32_t type = NAPP_CMD_RESET_TESTAPP_V01; type <= NAPP_CMD_SENS_TRIG_ON_DEMAND_V01;
       ++type) {
    orvelt::bench::hostCommand(type, &command);
    app.entryPoints.handleEvent(0, CHRE_EVENT_MESSAGE_FROM_HOST, &command.message);
  }
  if (trivialChreSends() != 11 || trivialChreLastType() != NAPP_CMD_SENS_TRIG_ON_DEMAND_V01) {
    return fail("the eleven commands were not answered");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "event" && mode != "float" && mode != "byte" && mode != "commands") {
    std::fprintf(stderr, "usage: %s event | float | byte | commands\n", argv[0]);
    return 2;
  }
  std::string error;
  const chreNslNanoappInfo *app = orvelt::bench::loadNanoapp(orvelt::bench::nanoappPath(), &error);
  if (app == nullptr) {
    return fail(error.c_str());
  }
  if (mode == "event") {
    return forwardOneEvent(*app);
  }
  if (mode == "float" || mode == "byte") {
    return forwardOneValueEvent(*app, mode == "byte");
  }
  return answerEveryCommand(*app);
}

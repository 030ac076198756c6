// Copyright 2026 The ORVELT Authors.
//
// The program that count_instructions.sh runs under callgrind: the real orvelt.so, loaded
// beside the trivial runtime, handles one workload (workload.h): a three-axis, float or byte
// event, or one of each of the eleven host commands. Only nanoappHandleEvent and what it calls
// is counted, so setting up the input here costs nothing in the figures. Afterwards the
// workload checks that the nanoapp did the whole job; exit status 1 if not.
//
// Usage: forwarder_instructions three-axis | float | byte | commands
#include <cstdio>
#include <string>

#include "bench_nanoapp.h"
#include "workload.h"

int main(int argc, char **argv) {
  const std::string wanted = argc == 2 ? argv[1] : "";
  int kind = WORKLOAD_THREE_AXIS;
  while (kind <= WORKLOAD_COMMANDS && wanted != workload_name(static_cast<workload_kind>(kind))) {
    ++kind;
  }
  if (kind > WORKLOAD_COMMANDS) {
    std::fprintf(stderr, "usage: %s three-axis | float | byte | commands\n", argv[0]);
    return 2;
  }
  std::string error;
  const chreNslNanoappInfo *app = orvelt::bench::loadNanoapp(orvelt::bench::nanoappPath(), &error);
  if (app == nullptr) {
    std::fprintf(stderr, "forwarder_instructions: %s\n", error.c_str());
    return 1;
  }
  if (const char *fault = workload_run(app, static_cast<workload_kind>(kind))) {
    std::fprintf(stderr, "forwarder_instructions: %s\n", fault);
    return 1;
  }
  std::printf("readings per event %u\n", WORKLOAD_READINGS);
  return 0;
}

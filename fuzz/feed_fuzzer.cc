// Copyright 2026 The ORVELT Authors.
//
// Fuzzes a sensor's feed file (sensor X feed FILE): a CSV file of the tool's or a recording,
// read for one sensor type (the input's first byte). It gives readings whose times start at 0
// and only grow, or an error naming the file; never a crash or an unbounded read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "orvelt_recording/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace orvelt;
  if (size == 0) {
    return 0;
  }
  const FuzzFile file(data + 1, size - 1);
  std::vector<recording::FeedSample> samples;
  std::string error;
  if (!recording::readFeed(file.path(), data[0], &samples, &error)) {
    if (error.find(file.path()) == std::string::npos) {
      std::fprintf(stderr, "*** feed check failed: an error that does not name the file: %s\n",
                   error.c_str());
      std::abort();
    }
    return 0;
  }
  if (samples.empty() || samples.front().timeNs != 0) {
    std::fprintf(stderr, "*** feed check failed: no readings, or a first one not at 0\n");
    std::abort();
  }
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].timeNs <= samples[i - 1].timeNs) {
      std::fprintf(stderr, "*** feed check failed: reading %zu is not after the one before\n", i);
      std::abort();
    }
  }
  return 0;
}

// Copyright 2026 The ORVELT Authors.
//
// Fuzzes the one check of a nanoapp image that the simulated runtime, the load verb, the
// daemon client and serve all trust: any bytes are refused with a reason or taken whole, never
// read outside themselves (AddressSanitizer watches every table followed), and a taken image
// checks again to the same descriptor fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orvelt_nanoapp_image/nanoapp_image.h"

namespace {

[[noreturn]] void fault(const char *what) {
  std::fprintf(stderr, "*** image check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace orvelt::nanoapp_image;
  NanoappImage image;
  const std::string problem = checkImage(std::vector<uint8_t>(data, data + size), &image);
  if (!problem.empty()) {
    if (!image.bytes.empty()) fault("a refused image kept its bytes");
    return 0;
  }
  if (image.bytes.size() != size ||
      (size > 0 && std::memcmp(image.bytes.data(), data, size) != 0)) {
    fault("a taken image's bytes are not the input");
  }
  NanoappImage again;
  if (!checkImage(image.bytes, &again).empty() || again.appId != image.appId ||
      again.appVersion != image.appVersion || again.targetApiVersion != image.targetApiVersion ||
      again.machine != image.machine || again.is64 != image.is64) {
    fault("a taken image checks again otherwise");
  }
  (void)hostProblem(image);
  return 0;
}

// Copyright 2026 The ORVELT Authors.
//
// Decodes the nanoapp's answer to SENS_FIND as it arrives from the link (a 256-byte image,
// laid out here from the record's own offsets), then the same answer cut short by a byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_host/protocol.h"

namespace {

void put32(std::vector<uint8_t> &image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

int main() {
  std::vector<uint8_t> image(orvelt::host::kResponseSize);
  const size_t si = offsetof(vrx_napp_evt_msg_s_v01, si);
  const char name[] = "Simulated Accelerometer";
  put32(image, offsetof(vrx_napp_evt_msg_s_v01, sensorHandle), 1001);
  put32(image, si + offsetof(vrx_sensorInfo_v01, sensorType), SENS_TYPE_ACCEL_V01);
  image[si + offsetof(vrx_sensorInfo_v01, sensorName_len)] = sizeof name - 1;
  std::memcpy(&image[si + offsetof(vrx_sensorInfo_v01, sensorName)], name, sizeof name - 1);

  const auto found =
      orvelt::host::decodeResponse(NAPP_CMD_SENS_FIND_V01, image.data(), image.size());
  if (!found) {
    std::printf("error: %s\n", found.error.c_str());
    return 1;
  }
  const vrx_napp_evt_msg_s_v01 &r = found.record;
  std::printf("%s rc %s, handle %u, type %s, name \"%.*s\"\n",
              orvelt::host::commandName(NAPP_CMD_SENS_FIND_V01), orvelt::host::rcName(r.rc),
              r.sensorHandle, orvelt::host::sensorTypeShortName(r.si.sensorType),
              static_cast<int>(r.si.sensorName_len),
              reinterpret_cast<const char *>(r.si.sensorName));

  const auto cut =
      orvelt::host::decodeResponse(NAPP_CMD_SENS_FIND_V01, image.data(), image.size() - 1);
  std::printf("cut short: %s\n", cut ? "accepted" : cut.error.c_str());
  return 0;
}

// Copyright 2026 The ORVELT Authors.
#include "time_sync.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "orvelt_chre_socket/wire.h"
#include "orvelt_sim/runtime.h"

namespace orvelt::tool {

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A leg of the round trip, seeded by the exchange and the leg.
uint64_t leg(uint64_t seed, uint64_t exchange, uint64_t which) {
  const uint64_t span = TimeSync::kMaxLegNs - TimeSync::kMinLegNs + 1;
  return TimeSync::kMinLegNs + mix(seed ^ mix(exchange * 2 + which)) % span;
}

// Decodes a packet as the receiving side does: from 8-byte aligned storage, verified.
bool decodeAligned(const std::vector<uint8_t> &bytes, chre_socket::Packet *packet) {
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  return chre_socket::decode(reinterpret_cast<const uint8_t *>(aligned.data()), bytes.size(),
                             packet) == chre_socket::DecodeStatus::kOk;
}

}  // namespace

bool TimeSync::exchange(sim::Runtime &runtime, uint64_t hostNs, std::string *error) {
  using chre_socket::MessageType;
  // The hub asks.
  chre_socket::Packet request;
  if (!decodeAligned(chre_socket::encodeEmpty(static_cast<uint8_t>(MessageType::kTimeSyncRequest),
                                              chre_socket::kClientIdDaemon),
                     &request) ||
      request.type != MessageType::kTimeSyncRequest) {
    *error = "time sync: the hub's request did not decode";
    return false;
  }
  // The daemon reads its clock (hostNs), asks the hub for its time, which the hub reads after
  // the first leg, and reads its own again after the second; it takes the middle.
  const uint64_t up = leg(seed_, exchanges_, 0);
  const uint64_t down = leg(seed_, exchanges_, 1);
  const auto &clock = runtime.sensors().hubClock();
  const uint64_t hub = clock.hubTime(runtime.now() + up);
  const long double middle =
      static_cast<long double>(hostNs) + static_cast<long double>(up + down) / 2;
  const auto estimate = static_cast<int64_t>(std::llround(middle - static_cast<long double>(hub)));
  const int64_t truth =
      static_cast<int64_t>(static_cast<long double>(hostNs + up) - static_cast<long double>(hub));
  chre_socket::Packet answer;
  if (!decodeAligned(
          chre_socket::encode(chre_socket::TimeSyncMessage{estimate}, chre_socket::kClientIdDaemon),
          &answer) ||
      answer.type != MessageType::kTimeSyncMessage) {
    *error = "time sync: the daemon's answer did not decode";
    return false;
  }
  // The hub takes the estimate.
  lastEstimateNs_ = std::get<chre_socket::TimeSyncMessage>(answer.message).offsetNs;
  runtime.setEstimatedHostTimeOffset(lastEstimateNs_);
  lastErrorNs_ = lastEstimateNs_ - truth;
  ++exchanges_;
  nextNs_ = hostNs + kPeriodNs;
  return true;
}

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
//
// serve as the platform daemon keeps its hub's estimate of the host's time: the hub asks
// (TimeSyncRequest), the daemon answers with host time minus hub time (TimeSyncMessage), both
// as packets of the daemon's schema, and the runtime's chreGetEstimatedHostTimeOffset() returns
// the estimate from then on. The daemon cannot see the hub's clock: it reads its own before and
// after asking and takes the hub's reading to be from halfway, so the estimate is off by half
// the difference between the two legs of the round trip. The legs are modelled, seeded, from
// 0.1 to 5 ms each: the error stays within +/-2.5 ms, inside the platform's +/-10 ms.
#ifndef ORVELT_TOOLS_ORVELT_SIM_TIME_SYNC_H_
#define ORVELT_TOOLS_ORVELT_SIM_TIME_SYNC_H_

#include <cstdint>
#include <string>

namespace orvelt::sim {
class Runtime;
}

namespace orvelt::tool {

class TimeSync {
 public:
  //! How often the hub asks again, on the host's clock.
  static constexpr uint64_t kPeriodNs = 10000000000;  // 10 s
  //! The longest a leg of the round trip takes, and the shortest.
  static constexpr uint64_t kMaxLegNs = 5000000;
  static constexpr uint64_t kMinLegNs = 100000;

  explicit TimeSync(uint64_t seed) : seed_(seed) {}
  //! Whether an exchange is due at host time hostNs (the first one always is).
  bool due(uint64_t hostNs) const { return exchanges_ == 0 || hostNs >= nextNs_; }
  //! One exchange at host time hostNs (the daemon's clock; the hub's is read off the
  //! runtime's virtual clock): the estimate reaches the runtime; false (and why) when a packet
  //! of it did not decode, which would be a fault of this side.
  bool exchange(sim::Runtime &runtime, uint64_t hostNs, std::string *error);
  //! The last estimate sent, and what the round trip made it miss by.
  int64_t lastEstimateNs() const { return lastEstimateNs_; }
  int64_t lastErrorNs() const { return lastErrorNs_; }
  uint64_t exchanges() const { return exchanges_; }

 private:
  uint64_t seed_;
  uint64_t exchanges_ = 0;
  uint64_t nextNs_ = 0;
  int64_t lastEstimateNs_ = 0;
  int64_t lastErrorNs_ = 0;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_TIME_SYNC_H_

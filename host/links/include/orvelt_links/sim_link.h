// Copyright 2026 The ORVELT Authors.
//
// The in-process host link: the nanoapp loaded into the simulated CHRE runtime, with the
// default simulated sensors on a virtual clock. What the nanoapp sends reaches the receiver
// as it is sent, stamped with the virtual time: the host's clock. The hub's clock, which the
// sample times are on, may be set apart from it (setHubClock).
#ifndef ORVELT_SESSION_SIM_LINK_H_
#define ORVELT_SESSION_SIM_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvelt_session/host_link.h"

struct chreNslNanoappInfo;

namespace orvelt::sim {
class Runtime;
}

namespace orvelt::session {

struct SimLinkOptions {
  std::string nanoapp;        //!< path of the nanoapp .so
  uint64_t seed = 1;          //!< of the simulated sensors' signals
  uint64_t startTimeNs = 0;   //!< the virtual clock at the start
  int64_t clockOffsetNs = 0;  //!< host time minus the hub's, from the start (setHubClock)
  double clockDriftPpm = 0;   //!< how much faster the hub's clock runs
};

class SimLink : public HostLink, public Simulator {
 public:
  //! Loads and starts the nanoapp; null (and why in *error) when it cannot.
  static std::unique_ptr<SimLink> open(const SimLinkOptions &options, std::string *error);
  ~SimLink() override;
  //! The simulated sensors a link opens with, as they are before anything is configured.
  static std::vector<SimulatedSensor> defaultSensors();

  void setReceiver(LinkReceiver *receiver) override;
  SendResult send(uint32_t messageType, const std::vector<uint8_t> &payload) override;
  bool run(uint64_t durationNs, std::string *error) override;
  uint64_t now() const override;
  //! Refused when the image's descriptor is not one this runtime runs.
  bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) override;
  //! Loads as loadNanoapp(), refused as well when the descriptor's app id and version are not
  //! the ones given (what a load request announced).
  bool loadNanoapp(const std::vector<uint8_t> &image, uint64_t appId, uint32_t appVersion,
                   std::string *error);
  bool unloadNanoapp(std::string *error) override;
  Simulator *simulator() override { return this; }
  const Simulator *simulator() const override { return this; }

  std::vector<SimulatedSensor> sensors() const override;
  std::vector<std::string> runtimeProblems() const override;
  bool setTiming(uint8_t sensorType, const SensorTiming &timing, std::string *error) override;
  bool setImperfection(uint8_t sensorType, const SensorImperfection &imperfection,
                       std::string *error) override;
  bool setMotion(uint8_t sensorType, bool moving, std::string *error) override;
  bool injectFault(const RuntimeFault &fault, std::string *error) override;
  std::optional<RuntimeCall> lastCall(const std::string &function,
                                      uint8_t sensorType) const override;
  FeedResult setFeed(uint8_t sensorType, const std::string &path, bool loop, size_t *samples,
                     std::string *error) override;
  bool setHubClock(int64_t offsetNs, double driftPpm, std::string *error) override;

  //! Messages the runtime refused (a failed send, one over the size limit): never received.
  uint64_t refusedMessages() const;
  //! The simulated runtime, for fault injection from C++.
  sim::Runtime &runtime();
  //! When the next sensor event falls due on the virtual clock; UINT64_MAX when none will.
  uint64_t nextEventTime() const;
  //! The loaded nanoapp's descriptor; null once it is unloaded.
  const chreNslNanoappInfo *nanoappInfo() const;

 private:
  struct State;
  SimLink();
  bool replace(const std::vector<uint8_t> &image, const uint64_t *appId, const uint32_t *appVersion,
               std::string *error);
  std::unique_ptr<State> state_;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_SIM_LINK_H_

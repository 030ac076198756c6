// Copyright 2026 The ORVELT Authors.
//
// The session's state and its primitive operations, shared by the verbs, the expect evaluator
// and the public Session.
#ifndef ORVELT_SESSION_ENGINE_H_
#define ORVELT_SESSION_ENGINE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvelt_checks/checks.h"
#include "orvelt_checks/clock_estimate.h"
#include "orvelt_checks/stream.h"
#include "orvelt_host/protocol.h"
#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_session/events.h"
#include "orvelt_session/host_link.h"
#include "orvelt_session/script.h"
#include "orvelt_session/session.h"

namespace orvelt::session {

//! The simulated hub's clock against the host's, now: what the clocks truly do.
struct HubReference {
  int64_t offsetNs = 0;  //!< host time minus hub time
  double driftPpm = 0;
};

class Engine : public LinkReceiver {
 public:
  //! A run of the simulator goes in this many slices, each told as progress.
  static constexpr uint64_t kProgressSlices = 1000;
  explicit Engine(std::unique_ptr<HostLink> link);
  ~Engine() override;

  //! Tells every observer: emit([&](SessionObserver &o) { o.onNote(note); }).
  template <typename Call>
  void emit(const Call &call) {
    if (muted_) {
      return;
    }
    for (SessionObserver *o : observers_) {
      call(*o);
    }
  }
  void addObserver(SessionObserver *observer) { observers_.push_back(observer); }

  //! Where messages point: the line being run, or "api".
  void setWhere(std::string where) { where_ = std::move(where); }
  const std::string &where() const { return where_; }
  //! A failure of the current line: counted, and reported as an error event.
  void fail(const std::string &what);
  //! A failure of the current line because of bad input data (a feed file): finish() then
  //! returns 2, as for a usage error.
  void failInput(const std::string &what) {
    badInput_ = true;
    fail(what);
  }
  //! When the link's connection is gone, the one failure that says so (what failed, and that
  //! the session stops) the first time, and true: no later line runs and finish() returns 2.
  bool linkLost(const std::string &what);
  bool stopped() const { return link_->closed(); }
  //! An error found elsewhere (a message, an output), counted as a failure.
  void error(const std::string &where, const std::string &what);
  //! Something the session does on its own.
  void note(const std::string &text);
  //! An expectation's verdict; returns ok.
  bool verdict(const ScriptLine &line, const std::vector<std::string> &words, bool ok,
               const std::string &actual);

  // Commands, typed: the verbs (verbs.cc) read their line into these, and Session's typed
  // calls are these. Each sends one message and takes what arrives until its answer.
  bool send(uint32_t type, const std::vector<uint8_t> &payload);
  bool send(const host::Command &cmd) { return send(cmd.messageType, cmd.bytes()); }
  //! reset, info, enable, disable, trigger: a command without arguments.
  bool command(uint32_t messageType) { return send(host::command(messageType)); }
  bool find(uint32_t sensorType) { return send(host::findSensor(sensorType)); }
  //! The handle for a sensor: given, remembered from a find, or found now (said in a note).
  std::optional<uint32_t> handleFor(const SensorRef &sensor);
  bool configure(const ConfigureRequest &request);
  bool status(const SensorRef &sensor);
  bool release(const SensorRef &sensor);
  bool run(uint64_t durationNs);
  //! The interval in force of a configured sensor, as the nanoapp's status says; none when it
  //! says none (disabled, or no answer).
  std::optional<uint64_t> intervalInForce(uint32_t handle);
  //! The nanoapp under test swapped for the one in a file, or taken away (nanoapp_verbs.cc).
  bool loadNanoapp(const std::string &path);
  bool unloadNanoapp();
  //! Releases every sensor the session holds before the nanoapp goes (what: "the unload"),
  //! saying each with its answer.
  void releaseBeforeUnload(const std::string &what);

  // What the host receives.
  void onMessage(const HostMessage &message) override;
  void onGenerated(uint8_t sensorType, uint64_t count) override;
  void onFate(uint8_t sensorType, const ReadingFate &fate) override;
  void onWaiting() override;

  //! What this session asked of the nanoapp and has not undone: the sensors it configured (by
  //! handle, with their type; 0 when no find told it) and whether it turned forwarding off.
  //! The one record of it, kept from the answers: what is left at the end is released.
  struct Holdings {
    std::map<uint32_t, uint8_t> sensors;
    bool forwardingOff = false;
  };
  const Holdings &holdings() const { return holdings_; }
  //! Releases every sensor the session holds and turns forwarding back on if it turned it
  //! off, each command waiting for its answer as any does; stops at a link that is gone or
  //! an interrupt. The observers are not told (the summary is written): returns what was done,
  //! a line each, for the caller to say.
  std::vector<std::string> releaseHeld();
  //! Releases every sensor the session holds, as releaseHeld() does, the observers told as of
  //! any command: what was done, a line each.
  std::vector<std::string> releaseSensorsHeld();

  const std::optional<ResponseEvent> &last() const { return last_; }
  SensorReport report(uint8_t type) const;
  //! The profile's verdicts on every segment of every sensor, as of now.
  std::vector<Verdict> checks(const Profile &profile) const;
  void setProfile(const Profile &profile) { profile_ = &profile; }
  void setStrict(bool strict) { strict_ = strict; }
  //! The simulated hub's clock was set (the hub clock verb): host minus hub time from now on.
  void hubClockSet(int64_t offsetNs, double driftPpm) { hubClock_ = {offsetNs, driftPpm, now()}; }
  //! Host time minus hub time now and the hub's drift, as the simulator's own hub clock has
  //! them; none over a link without a simulator, which has no reference.
  std::optional<HubReference> hubReference() const;
  void setClockCorrection(const ClockCorrection &c) { clockCorrector_.set(c); }
  ClockFigures clock() const { return clockCorrector_.figures(clockEstimator_); }
  const Profile &profile() const { return *profile_; }
  std::vector<SensorReport> reports() const;
  SummaryEvent summary();
  //! Tells the observers the summary as it stands, the session going on (the summary verb).
  void interimSummary();
  int finish();

  HostLink &link() { return *link_; }
  uint64_t now() const { return link_->now(); }
  int failures() const { return failures_; }

 private:
  struct SensorState {
    SensorStream stream;
    std::string name;  // the session's name for the type, made once
    bool onChange = false;
    protocol::PayloadKind payload = protocol::PayloadKind::kThreeAxis;
    uint64_t whileForwarding = 0;  // readings generated while forwarding was on
    uint64_t malformed = 0;        // batches refused as malformed
    // Where the simulator saw readings go that the host did not receive.
    bool fateKnown = false;
    ReadingFate lost;
    // No configuration of this session asked for its batches (another client's, or a stream
    // an earlier session left on): shown apart and never judged.
    bool asked = false;
    bool unasked = false;
  };
  //! A configuration of a sensor accepted (done: its release): its stream's next segment.
  void newSegment(uint8_t type, uint64_t intervalNs, double requestedHz, uint64_t latencyNs,
                  bool done);
  //! Forwarding stopped for a while: no step of any sensor's stream is judged across it.
  void paused(uint8_t type);
  std::vector<Verdict> checks(const Profile &profile, uint8_t type) const;
  SensorState &sensor(uint8_t type);
  //! The sensor's state if the session has met it.
  const SensorState *known(uint8_t type) const { return sensors_[type].get(); }
  std::optional<SimulatedSensor> simulated(uint8_t type) const;
  void onResponse(const HostMessage &message);
  //! Keeps holdings_ up to date with an accepted answer to this session's command.
  void hold(uint32_t answeredType);
  void onBatch(const HostMessage &message);
  //! A message that the host cannot take: reported and counted, nothing read from it.
  void malformed(const HostMessage &message, const std::string &what);

  std::unique_ptr<HostLink> link_;
  std::vector<SessionObserver *> observers_;
  bool muted_ = false;  // the observers are not told (the release after the summary)
  Holdings holdings_;
  std::string where_ = "api";
  bool forwarding_ = true;               // what the nanoapp's flag holds, as its answers tell
  std::map<uint8_t, uint32_t> handles_;  // sensor type -> handle that find returned
  std::array<std::unique_ptr<SensorState>, 256> sensors_;  // by sensor type, as met
  std::optional<vrx_napp_cmd_msg_s_v01> sent_;  // the last message sent, if a command record
  std::optional<ResponseEvent> last_;           // the answer to it; empty when none came
  bool awaitingAnswer_ = false;
  int failures_ = 0;
  bool badInput_ = false;
  bool linkLostTold_ = false;
  int malformed_ = 0;
  BatchEvent batchEvent_;  // the batch being told to the observers, its storage kept
  // The run under way, for its progress: its start and end on the link's clock, and when it
  // began in real time.
  std::optional<ProgressEvent> running_;
  std::chrono::steady_clock::time_point runBegan_;
  int expectsPassed_ = 0;
  int expectsFailed_ = 0;
  const Profile *profile_ = &defaultProfile();
  bool strict_ = false;
  struct HubClockSet {
    int64_t offsetNs = 0;
    double driftPpm = 0;
    uint64_t sinceNs = 0;
  };
  HubClockSet hubClock_;  // the simulator's, as the session set it (at first the host's own)
  ClockEstimator clockEstimator_;
  ClockCorrector clockCorrector_;
};

//! A verb's whole grammar beyond its usage line, for help <verb>; null when it has none
//! (verb_help.cc).
const char *verbDetail(std::string_view verb);
//! Runs one line's verb from the verb table (verbs.cc).
bool dispatch(Engine &engine, const ScriptLine &line);
//! The verbs of the simulated world (world_verbs.cc): sensors, sensor, fault.
bool sensorsVerb(Engine &engine, const ScriptLine &line);
bool imperfectionVerb(Engine &engine, const ScriptLine &line);
bool hubClockVerb(Engine &engine, const ScriptLine &line);
bool faultVerb(Engine &engine, const ScriptLine &line);
//! The verbs that load and unload the nanoapp under test (nanoapp_verbs.cc).
bool loadVerb(Engine &engine, const ScriptLine &line);
bool unloadVerb(Engine &engine, const ScriptLine &line);
//! The expect verb (expect.cc).
bool expect(Engine &engine, const ScriptLine &line);
//! Its check of the nanoapp's last call of a CHRE sensor function (expect_call.cc); w is the
//! line after "expect", w[0] "call".
bool expectCall(Engine &engine, const ScriptLine &line, const std::vector<std::string> &w);
//! Its checks of quality figures (expect_quality.cc): jitter and latency of a sensor, value
//! statistics and ranges. w is the line after "expect"; empty when w names none of them.
std::optional<bool> expectQuality(Engine &engine, const ScriptLine &line,
                                  const std::vector<std::string> &w);

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_ENGINE_H_

// Copyright 2026 The ORVELT Authors.
//
// What a session emits, as typed events: each output format (text, JSON lines, CSV, a
// binding's own) is an observer of them and owns its formatting alone.
#ifndef ORVELT_SESSION_EVENTS_H_
#define ORVELT_SESSION_EVENTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_checks/checks.h"
#include "orvelt_checks/stream.h"
#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_session/host_link.h"

namespace orvelt::session {

//! A response the host received; command is the record last sent, when it was one.
struct ResponseEvent {
  uint64_t timeNs = 0;  //!< receive time
  uint32_t type = 0;
  vrx_napp_evt_msg_s_v01 record{};
  std::optional<vrx_napp_cmd_msg_s_v01> command;
};

//! A batch the host received, with the time of each sample (one time for an occurrence).
struct BatchEvent {
  uint64_t timeNs = 0;  //!< receive time
  uint32_t type = 0;
  uint8_t sensorType = 0;
  std::string sensorName;  //!< the session's name for the type
  //! What the readings are, as the type's row says (the decoder checked the batch against it).
  protocol::PayloadKind payload = protocol::PayloadKind::kThreeAxis;
  const vrx_sensor_event_msg_v01 *record = nullptr;  //!< valid during the call only
  std::vector<uint64_t> sampleTimes;
};

//! A command the session sent whose fields it worked out from the line (configure: handle,
//! rate, latency, mode).
struct SentEvent {
  uint64_t timeNs = 0;
  uint32_t type = 0;
  vrx_napp_cmd_msg_s_v01 command{};
};

//! Something the session does on its own, such as finding a sensor before configuring it.
struct NoteEvent {
  uint64_t timeNs = 0;
  std::string where;
  std::string text;
};

//! The simulated sensors, as the sensors verb lists them.
struct SensorsEvent {
  uint64_t timeNs = 0;
  std::vector<SimulatedSensor> sensors;
};

struct ExpectEvent {
  uint64_t timeNs = 0;
  std::string where;
  std::vector<std::string> words;  //!< the expectation, after the word expect
  std::string text;                //!< as written on the line
  bool ok = false;
  std::string actual;  //!< what was found, in words
};

//! A bad line, or a message from the nanoapp that the host could not take.
struct ErrorEvent {
  uint64_t timeNs = 0;
  std::string where;  //!< file:line, t=seconds, or a path
  std::string message;
};

//! What the summary shows for one sensor: its stream as the host received it, and what a
//! simulator saw become of the readings.
struct SensorReport {
  uint8_t type = 0;
  std::string name;  //!< the session's name for the type
  StreamFigures stream;
  bool onChange = false;         //!< reports changes only: no spacing to check
  bool oneShot = false;          //!< one reading per request: no rate either
  uint64_t generated = 0;        //!< readings the simulated sensor produced
  uint64_t whileForwarding = 0;  //!< of those, produced while forwarding was on
  uint64_t suppressed = 0;       //!< generated while forwarding was off: never sent, by design
  uint64_t dropped = 0;          //!< generated while forwarding was on, yet never received
  // Of the dropped readings, what a simulator saw become of them:
  uint64_t droppedByHeap = 0;  //!< the heap refused a batch's block
  uint64_t droppedBySend = 0;  //!< the runtime refused a batch's send
  //! The simulator told where every reading went: generated must then equal received +
  //! droppedByHeap + droppedBySend + suppressed (suppressed as the simulator saw it).
  bool accounted = false;
  uint64_t droppedBySensor = 0;  //!< left out by the simulated sensor on purpose, never generated
  uint64_t malformed = 0;        //!< batches refused as malformed: reported, nothing read from them
  //! Every check made of the sensor: the session's own accounting (segment -1) and the
  //! profile's checks of each configuration segment.
  std::vector<Verdict> checks;
  std::vector<std::string> problems;  //!< "check: detail" of those that failed and count
  //! Batches came that no configuration of this session asked for (over a device link:
  //! another client's, or a stream left on): shown apart, never judged.
  bool unasked = false;
};

//! Clocks closer than this are taken to agree: the platform daemon's promise for its estimate.
constexpr int64_t kClocksAgreeNs = 10000000;

//! How sample times are put on the host's clock before anything judges them: as they came,
//! plus a fixed offset (host time minus hub time), or plus the session's own estimate (auto).
struct ClockCorrection {
  enum class Mode { kNone, kFixed, kAuto };
  Mode mode = Mode::kNone;
  int64_t offsetNs = 0;  //!< kFixed: added to every sample time
};

//! The hub's clock against the host's, as the session found it from what it received, and the
//! correction applied.
struct ClockFigures {
  bool known = false;  //!< a batch came
  //! The smallest receive minus sample time at the first batch, along the fitted line: host
  //! time minus hub time plus the shortest delivery, so at least the true offset.
  int64_t offsetNs = 0;
  double driftPpm = 0;    //!< how much faster the hub's clock runs
  size_t windows = 0;     //!< of 1 s, whose minima the line goes through
  uint64_t spanNs = 0;    //!< from the first window's minimum to the last's
  bool plausible = true;  //!< a drift that a clock can have (ClockCorrector::kPlausiblePpm)
  ClockCorrection::Mode correction = ClockCorrection::Mode::kNone;
  int64_t correctionNs = 0;     //!< added to sample times at the first batch (auto: its estimate)
  int64_t correctionEndNs = 0;  //!< and at the last: auto follows the hub's drift
  bool autoComplete = false;    //!< auto: past its first 10 s, following the fitted line
  bool autoApplied = true;      //!< auto: false once the drift was no clock's, not corrected
  double rejectedDriftPpm = 0;  //!< auto: that drift
  //! What the figures say in one line: "clock: hub behind host by at most 100.0 ms, ...".
  std::string line() const;
  //! Host time minus hub time that remains after the correction: at the first batch or at the
  //! last, whichever is further from 0.
  int64_t residualNs() const;
  //! Whether sample times were corrected at all.
  bool applied() const;
  //! Worth a line in the text summary: a correction asked for, clocks 10 ms or more apart,
  //! or a drift that no clock has.
  bool noteworthy() const;
};

struct SummaryEvent {
  uint64_t timeNs = 0;
  //! The session's end; false for a summary asked for on the way (the summary verb), which
  //! outputs that finish with the summary (files, reports) leave alone.
  bool final = true;
  std::string profile;  //!< whose checks judged the streams
  int checksPassed = 0;
  int checksFailed = 0;     //!< enforced checks that failed: each a failure
  int checksReported = 0;   //!< checks reported only, that would have failed
  int checksNotJudged = 0;  //!< checks with nothing to judge: no pass
  bool strict = false;      //!< checks not judged count as failures (--strict)
  //! Whether generated and whileForwarding are known: only a simulator knows them.
  bool generatedKnown = true;
  std::vector<SensorReport> sensors;
  //! What the link received and did not deliver (HostLink::ignored).
  std::vector<std::pair<std::string, uint64_t>> ignored;
  std::vector<std::string> runtimeProblems;
  int malformed = 0;  //!< messages refused as malformed (responses, batches, unknown types)
  int expectsPassed = 0;
  int expectsFailed = 0;
  int failures = 0;
  ClockFigures clock;
};

//! How far a run has got: told after each slice of a run of the simulator, the last one at
//! its end.
struct ProgressEvent {
  uint64_t startNs = 0;    //!< the clock when the run began
  uint64_t nowNs = 0;      //!< reached
  uint64_t endNs = 0;      //!< where the run ends
  double wallSeconds = 0;  //!< real time since the run began
};

//! A session line about to run, exactly as written (blank and comment lines too).
struct LineEvent {
  std::string source;
  int number = 0;
  std::string text;
};

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void onLine(const LineEvent &) {}
  virtual void onResponse(const ResponseEvent &) {}
  virtual void onBatch(const BatchEvent &) {}
  virtual void onSent(const SentEvent &) {}
  virtual void onNote(const NoteEvent &) {}
  virtual void onSensors(const SensorsEvent &) {}
  virtual void onExpect(const ExpectEvent &) {}
  virtual void onError(const ErrorEvent &) {}
  //! A run has got this far (ProgressEvent): a simulator's slice by slice, a device's as it
  //! waits; the last one of a run has nowNs >= endNs.
  virtual void onProgress(const ProgressEvent &) {}
  //! The session is over, before its summary: an output finishes its files here and reports
  //! what it could not write, so that the summary counts it.
  virtual void onEnd() {}
  virtual void onSummary(const SummaryEvent &) {}
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_EVENTS_H_

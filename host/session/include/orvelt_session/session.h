// Copyright 2026 The ORVELT Authors.
//
// A host session against a nanoapp over a host link: it runs the session language (script.h)
// or the same commands as typed calls, tracks what the host receives per sensor, evaluates
// expectations, and tells its observers (events.h) everything it sends, receives and finds.
// It never reads argv and never prints: the command-line tool, the tests and the bindings
// all drive this one class.
#ifndef ORVELT_SESSION_SESSION_H_
#define ORVELT_SESSION_SESSION_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvelt_checks/checks.h"
#include "orvelt_session/events.h"
#include "orvelt_session/host_link.h"
#include "orvelt_session/script_reader.h"

namespace orvelt::session {

class Engine;

//! The version of ORVELT's host tools.
const char *toolVersion();
//! The version of the JSON lines' schema: it grows when a record changes.
constexpr int kJsonSchemaVersion = 2;

//! A sensor as a command names it: by raw handle, or by type (found first when needed).
struct SensorRef {
  std::optional<uint32_t> handle;
  uint32_t type = 0;  //!< the whole 32-bit field as the command carries it
};

struct ConfigureRequest {
  SensorRef sensor;
  double hz = 0;  //!< 0 asks for the sensor's default rate
  uint64_t latencyNs = 0;
  uint32_t mode = 3;        //!< CHRE_SENSOR_CONFIGURE_MODE_CONTINUOUS
  bool rateChange = false;  //!< SENS_REQ_RATE_CHANGE instead of SENS_REQUEST
};

//! --clock-offset's word: a duration that may be negative (host time minus hub time, 100ms
//! when the hub is behind) or auto; empty when it is neither.
std::optional<ClockCorrection> parseClockCorrection(const std::string &text);

class Session {
 public:
  explicit Session(std::unique_ptr<HostLink> link);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  //! Observers are told of every event from now on, in the order added; they outlive the
  //! session's use of them.
  void addObserver(SessionObserver *observer);

  //! Runs one session line; source and lineNumber name it in messages. False when the line
  //! was bad, an expectation failed or anything else of it failed (a command unanswered).
  bool runLine(const std::string &line, const std::string &source, int lineNumber);
  //! Runs every line of a script (a UTF-8 byte-order mark before the first is skipped);
  //! returns how many lines held a command.
  size_t runScript(std::istream &in, const std::string &source);
  //! True once the link is gone (a device's daemon went away): the scripts stop, the one
  //! error that says so is told, and finish() returns 2.
  bool stopped() const;
  //! The same, streamed from a file or standard input; in.error() says whether it stopped
  //! early (a read error, a line over the bound), with the lines before it run.
  size_t runScript(ScriptReader &in, const std::string &source);

  // The session verbs as typed calls, the same the verbs make once they have read their line
  // (errors are reported as events under the current line, or "api" outside a script). False
  // when the command could not be sent.
  bool command(uint32_t messageType);  //!< reset, info, enable, disable, trigger
  bool find(uint32_t sensorType);
  bool configure(const ConfigureRequest &request);
  bool status(const SensorRef &sensor);
  bool release(const SensorRef &sensor);
  bool raw(uint32_t messageType, const std::vector<uint8_t> &payload);
  bool run(uint64_t durationNs);
  //! The answer to the last command; empty when none came.
  std::optional<ResponseEvent> lastResponse() const;

  //! Reports an error found outside the session (an output that cannot be written): it counts
  //! as a failure and reaches every observer.
  void reportError(const std::string &where, const std::string &what);

  //! Checks every sensor, tells the observers the summary and returns the process exit
  //! status: 0 when every line, expectation and check passed, 1 otherwise, 2 when a line
  //! failed on bad input data (a feed file that cannot be read).
  int finish();
  //! Releases every sensor the session configured and did not release, and turns forwarding
  //! back on if it turned it off, so that a device is left as found; bounded by the link's
  //! wait for each answer, and stopped by a link that is gone or an interrupt. Told to no
  //! observer (it comes after the summary): returns what was done, a line each.
  std::vector<std::string> releaseHeld();
  //! The summary as it stands, without finishing: what finish() would tell the observers now
  //! (its failures include the checks that fail so far). A session can ask for it any time.
  SummaryEvent summary();

  //! The profile whose checks judge the streams in the summary (standard unless set): it
  //! judges every segment, those received before it was set too.
  void setProfile(const Profile &profile);
  //! Strict: a check the profile did not judge counts as a failure, as one that failed does.
  void setStrict(bool strict);
  const Profile &profile() const;
  //! Any profile's verdicts on every segment so far, leaving the session's profile as it is.
  std::vector<Verdict> checks(const Profile &profile) const;

  //! How sample times are corrected from now on (none unless set): before any latency or
  //! timestamp check sees them.
  void setClockCorrection(const ClockCorrection &correction);
  //! The hub's clock as found so far, and the correction applied.
  ClockFigures clock() const;

  std::vector<SensorReport> reports() const;
  int failures() const;
  uint64_t now() const;
  HostLink &link();

 private:
  size_t runLines(const std::function<bool(std::string *)> &next, const std::string &source);

  std::unique_ptr<Engine> engine_;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_SESSION_H_

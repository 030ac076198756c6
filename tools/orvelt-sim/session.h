// Copyright 2026 The ORVELT Authors.
//
// A host session against a nanoapp in the simulated runtime: the session language, what the
// host receives, the per-sensor checks and the summary. The command-line tool is a thin shell
// around this, so that tests drive the very same code.
#ifndef ORVELT_TOOLS_ORVELT_SIM_SESSION_H_
#define ORVELT_TOOLS_ORVELT_SIM_SESSION_H_

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chre_proxy_v01.h"
#include "orvelt_host/protocol.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/runtime.h"
#include "orvelt_sim/sensor_world.h"

namespace orvelt::tool {

struct SessionOptions {
  std::string nanoapp;  //!< path of the nanoapp .so
  bool json = false;    //!< JSON lines instead of readable ones
  std::string csvDir;   //!< one CSV file per sensor there; empty for none
  bool quiet = false;   //!< no line per batch
  uint64_t seed = 1;    //!< of the simulated sensors' signals
};

//! Parses a duration such as 2s, 500ms, 1.5m, 1h, 20us or 100ns; a bare 0 is accepted too.
std::optional<uint64_t> parseDuration(const std::string &text);

//! What the summary shows for one sensor.
struct SensorReport {
  uint8_t type = 0;
  std::string name;              //!< the session's name for the type
  uint64_t generated = 0;        //!< readings the simulated sensor produced
  uint64_t whileForwarding = 0;  //!< of those, produced while forwarding was on
  uint64_t received = 0;         //!< samples in the batches the host received
  uint64_t batches = 0;
  uint64_t gaps = 0;        //!< steps longer than 1.5 intervals in the rebuilt time line
  uint64_t overlaps = 0;    //!< steps that do not move forward
  bool onChange = false;    //!< reports changes only: no spacing to check
  bool occurrence = false;  //!< batches carry no samples: each counts one occurrence
  double requestedHz = 0;   //!< of the last configuration accepted; 0 for none
  double inForceHz = 0;     //!< the rate of the interval in force then
  double measuredHz = 0;    //!< over the samples received since; 0 with fewer than two
  std::vector<std::string> problems;
};

class Session {
 public:
  //! Readable or JSON lines go to out, errors to err.
  Session(SessionOptions options, std::ostream &out, std::ostream &err);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  //! Loads and starts the nanoapp; false (and why in *error) when it cannot.
  bool start(std::string *error);
  //! Runs one session line; source and lineNumber name it in messages. False when the line
  //! was bad or an expectation failed.
  bool runLine(const std::string &line, const std::string &source, int lineNumber);
  //! Runs every line of a script.
  void runScript(std::istream &in, const std::string &source);
  //! Checks every sensor, prints the summary and returns the process exit status: 0 when
  //! every line, expectation and check passed, 1 otherwise.
  int finish();

  std::vector<SensorReport> reports() const;
  //! The simulated runtime, for fault injection; null before start().
  sim::Runtime *runtime() { return runtime_.get(); }
  int failures() const { return failures_; }
  uint64_t now() const;

 private:
  struct Response;
  struct Track;
  struct Line;

  bool dispatch(Line &line);
  void send(const host::Command &cmd);
  void send(uint32_t type, const std::vector<uint8_t> &payload);
  bool sensorCommand(Line &line, uint32_t type);
  bool configureCommand(Line &line, uint32_t type);
  bool expectCommand(Line &line);
  bool rawCommand(Line &line);
  bool runCommand(Line &line);
  std::optional<uint32_t> handleFor(Line &line, const std::string &sensor);
  std::optional<uint32_t> sensorType(const std::string &text) const;
  void takeMessages(bool fromCommand);
  void onBatch(uint32_t type, const std::vector<uint8_t> &bytes);
  void onResponse(uint32_t type, const std::vector<uint8_t> &bytes);
  Track &track(uint8_t type);
  std::string typeName(uint8_t type) const;
  void fail(const Line &line, const std::string &what);
  void emitError(const std::string &where, const std::string &what);
  SensorReport report(const Track &track) const;

  SessionOptions options_;
  std::ostream &out_;
  std::ostream &err_;
  std::unique_ptr<sim::Runtime> runtime_;
  std::unique_ptr<sim::SensorWorld> world_;
  std::unique_ptr<sim::Nanoapp> app_;
  bool forwarding_ = true;               // what the nanoapp's flag holds, as its answers tell
  std::map<uint8_t, uint32_t> handles_;  // sensor type -> handle that find returned
  std::map<uint8_t, std::unique_ptr<Track>> tracks_;
  struct {
    vrx_napp_cmd_msg_s_v01 record{};
    uint32_t size = 0;
  } sent_;                          // the last command sent, as far as it is a command record
  std::unique_ptr<Response> last_;  // the answer to the last command; null when none came
  bool lastCommandAnswered_ = false;
  int failures_ = 0;
  int expectsPassed_ = 0;
  int expectsFailed_ = 0;
};

}  // namespace orvelt::tool

#endif  // ORVELT_TOOLS_ORVELT_SIM_SESSION_H_

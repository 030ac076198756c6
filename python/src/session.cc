// Copyright 2026 The ORVELT Authors.
//
// orvelt._core.Session: the session engine over a host link, for orvelt.Session (session.py),
// which turns each verb into a session line so that every argument rule and every message is
// the engine's. Here: the link, a recorder of what the host received (samples and batches per
// sensor, as columns for DataFrames), the answers and verdicts of each call, the summary, and
// the GIL released while the engine runs.
#include "orvelt_session/session.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "interrupt_guard.h"
#include "orvelt_links/links.h"
#include "orvelt_outputs/renderers.h"
#include "orvelt_outputs/summary_record.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/events.h"
#include "orvelt_session/script.h"
#include "recorder.h"

namespace orvelt::python {
namespace {

//! orvelt.SessionError: a session that cannot start or a link that fails.
PyObject *sessionError = nullptr;

class PySession;
//! The simulated runtime is one per process (the CHRE calls of a loaded nanoapp reach the
//! runtime made last), so one simulated session is open at a time.
PySession *openSimulation = nullptr;

[[noreturn]] void raiseSessionError(const std::string &what) {
  PyErr_SetString(sessionError, what.c_str());
  throw py::error_already_set();
}

//! A JSON value as Python's dicts, lists and numbers, as json.loads would give its text: a
//! number that is not finite as None, text that is not UTF-8 with U+FFFD in its place.
py::object toPython(const nlohmann::json &j) {
  using Type = nlohmann::json::value_t;
  switch (j.type()) {
    case Type::boolean:
      return py::bool_(j.get<bool>());
    case Type::number_integer:
      return py::int_(j.get<int64_t>());
    case Type::number_unsigned:
      return py::int_(j.get<uint64_t>());
    case Type::number_float: {
      const double v = j.get<double>();
      return std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none());
    }
    case Type::string: {
      const std::string &text = j.get_ref<const std::string &>();
      PyObject *decoded =
          PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
      if (decoded == nullptr) {
        throw py::error_already_set();
      }
      return py::reinterpret_steal<py::object>(decoded);
    }
    case Type::array: {
      py::list list;
      for (const nlohmann::json &item : j) {
        list.append(toPython(item));
      }
      return std::move(list);
    }
    case Type::object: {
      py::dict dict;
      for (const auto &[key, value] : j.items()) {
        dict[py::str(key)] = toPython(value);
      }
      return std::move(dict);
    }
    default:
      return py::none();
  }
}

template <typename T>
py::array_t<T> toArray(const std::deque<T> &values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

//! What one call of the engine came to.
struct CallResult {
  bool ok = false;
  std::vector<session::ErrorEvent> errors;  //!< reported during the call
  std::vector<session::ExpectEvent> expects;
  std::vector<session::ResponseEvent> responses;
};

Keep keepOf(int keep) {
  if (keep < 0 || keep > 2) {
    throw py::value_error("keep_samples: True, \"batches\" or False");
  }
  return static_cast<Keep>(keep);
}

class PySession {
 public:
  PySession(const std::string &link, std::optional<std::string> nanoapp, py::handle seed, int keep,
            double timeoutSeconds, std::optional<std::string> record)
      : recorder_(keepOf(keep)), transcript_(transcriptText_, true), errorLog_(transcriptText_) {
    session::LinkOptions options;
    options.name = link;
    options.seed = toInt<uint64_t>(seed, "seed");
    // The link waits in whole milliseconds: below one it would not wait at all.
    if (!(timeoutSeconds >= 0.001 && timeoutSeconds <= 3600)) {
      throw py::value_error("timeout must be from 0.001 to 3600 seconds");
    }
    options.timeout = std::chrono::milliseconds(std::llround(timeoutSeconds * 1000));
    const std::string unknown = session::checkLinkName(link);
    if (!unknown.empty()) {
      throw py::value_error(unknown);
    }
    const bool simulated = session::isSimulatorLink(link);
    if (simulated && openSimulation != nullptr) {
      raiseSessionError(
          "another simulated session is open; the simulated runtime is one per process: "
          "close() the other session first (or use it in a with block)");
    }
    options.nanoapp = nanoapp ? *nanoapp : ORVELT_DEFAULT_NANOAPP;
    std::string error;
    std::unique_ptr<session::HostLink> opened;
    {
      py::gil_scoped_release release;
      opened = session::openLink(options, &description_, &error);
    }
    if (!opened) {
      raiseSessionError(error);
    }
    if (record) {
      // Everything that crosses the link, and the lines as they run, as orvelt-sim --record
      // keeps them: orvelt-sim check and orvelt.Recording read it back.
      std::unique_ptr<recording::Writer> writer = recording::Writer::create(*record, &error);
      if (writer == nullptr) {
        raiseSessionError("record: " + error);
      }
      recording::RecordingInfo info;
      info.tool = std::string("orvelt (Python) ") + session::toolVersion();
      info.link = link;
      info.session = "<python>";
      info.linkInfo = description_;
      info.description = opened->simulator() != nullptr ? "nanoapp " + options.nanoapp + ", seed " +
                                                              std::to_string(options.seed) + "\n"
                                                        : description_;
      auto recorded =
          std::make_unique<recording::RecordingLink>(std::move(opened), std::move(writer), info);
      recordingLink_ = recorded.get();
      lineRecorder_ = std::make_unique<recording::LineRecorder>(*recordingLink_);
      opened = std::move(recorded);
    }
    sim_ = opened->simulator();
    session_ = std::make_unique<session::Session>(std::move(opened));
    if (simulated) {
      openSimulation = this;
    }
    if (lineRecorder_ != nullptr) {
      session_->addObserver(lineRecorder_.get());  // first: what the others ask follows it
    }
    session_->addObserver(&recorder_);
    session_->addObserver(&transcript_);
    session_->addObserver(&errorLog_);
  }

  //! A recording (orvelt-sim --record) replayed through the engine, judged by profile.
  PySession(const std::string &recordingPath, int keep, const std::string &profile)
      : recorder_(keepOf(keep)), transcript_(transcriptText_, true), errorLog_(transcriptText_) {
    std::string error;
    reader_ = recording::Reader::open(recordingPath, &error);
    if (!reader_) {
      raiseSessionError(error);
    }
    records_ = std::make_unique<recording::RecordStream>(*reader_);
    if (!recording::readInfo(*records_, &info_, &error)) {
      raiseSessionError(reader_->problem().empty() ? recordingPath + ": " + error
                                                   : reader_->problem());
    }
    description_ = info_.linkInfo;
    auto link = std::make_unique<recording::ReplayLink>(*records_, info_.simulator, info_.served);
    recording::ReplayLink &replay = *link;
    sim_ = link->simulator();
    session_ = std::make_unique<session::Session>(std::move(link));
    session_->addObserver(&recorder_);
    session_->addObserver(&transcript_);
    session_->addObserver(&errorLog_);
    setProfile(profile);
    locked([&] { return recording::replayLines(*records_, replay, *session_); });
    problem_ = reader_->problem();
  }

  ~PySession() { close(); }

  //! Where a replayed recording stopped early (cut short, corrupt); empty when it was whole.
  const std::string &problem() const { return problem_; }
  //! What a replayed recording says made it.
  py::dict recordingInfo() const {
    py::dict out;
    out["tool"] = info_.tool;
    out["link"] = info_.link;
    out["session"] = info_.session;
    out["description"] = info_.description;
    out["simulator"] = info_.simulator;
    out["served"] = info_.served;
    return out;
  }

  //! Ends the session: the nanoapp is unloaded and the link closed. What was recorded stays.
  //! A device is left as found first (what the session configured released, forwarding on
  //! again): what that did, a line each.
  std::vector<std::string> close() {
    std::vector<std::string> released;
    locked([&] {
      if (session_) {
        if (sim_ == nullptr && reader_ == nullptr && !session_->stopped()) {
          released = session_->releaseHeld();
        }
        if (recordingLink_ != nullptr && !recordingLink_->finish()) {
          recordError_ = recordingLink_->writer().error();
        }
        closedAt_ = session_->now();
        session_.reset();
        recordingLink_ = nullptr;
      }
      sim_ = nullptr;
    });
    if (openSimulation == this) {
      openSimulation = nullptr;
    }
    return released;
  }
  //! Why the recording (record=) is incomplete, once closed; empty when it was written whole.
  const std::string &recordError() const { return recordError_; }
  //! How sample times are corrected from now on: "none", "auto" or an offset ("100ms", host
  //! time minus hub time), as --clock-offset takes it.
  const std::string &clockOffset() const { return clockOffset_; }
  void setClockOffset(const std::string &text) {
    std::optional<session::ClockCorrection> correction =
        text == "none" ? session::ClockCorrection{} : session::parseClockCorrection(text);
    if (!correction) {
      throw py::value_error("clock_offset: '" + text +
                            "' is neither none, auto nor an offset such as 100ms or -100ms");
    }
    withEngine([&](session::Session &s) {
      s.setClockCorrection(*correction);
      return true;
    });
    clockOffset_ = text;
  }
  //! What a device link found on connecting: the hub and its nanoapps, a line each.
  const std::string &description() const { return description_; }

  bool closed() const {
    return locked([this] { return !session_; });
  }

  CallResult line(const std::string &text, const std::string &source, int number) {
    return call([&](session::Session &s) { return s.runLine(text, source, number); });
  }
  CallResult script(const std::string &text, const std::string &source) {
    return call([&](session::Session &s) {
      std::istringstream in(text);
      const int before = s.failures();
      s.runScript(in, source);
      return s.failures() == before;
    });
  }
  CallResult raw(py::handle type, py::handle payload) {
    const uint32_t messageType = toInt<uint32_t>(type, "message_type");
    const std::vector<uint8_t> bytes = bufferBytes(payload, "payload");
    return call([&](session::Session &s) { return s.raw(messageType, bytes); });
  }

  std::optional<session::ResponseEvent> lastResponse() const {
    return withEngine([](session::Session &s) { return s.lastResponse(); });
  }
  uint64_t now() const {
    return locked([this] { return session_ ? session_->now() : closedAt_; });
  }
  int failures() const {
    return withEngine([](session::Session &s) { return s.failures(); });
  }
  //! The profile whose checks judge the streams, by name; ValueError for an unknown one.
  void setProfile(const std::string &name) {
    const session::Profile *profile = session::findProfile(name);
    if (profile == nullptr) {
      std::string known;
      for (const session::Profile &p : session::profiles()) {
        known += std::string(known.empty() ? "" : ", ") + p.name;
      }
      throw py::value_error("no profile '" + name + "'; the profiles are " + known);
    }
    withEngine([profile](session::Session &s) {
      s.setProfile(*profile);
      return 0;
    });
  }
  std::string profile() const {
    return withEngine([](session::Session &s) { return std::string(s.profile().name); });
  }

  //! The summary, as the tool prints it (text) and as its JSON record (the tool's field
  //! names), as dicts and lists.
  std::pair<std::string, py::object> summary() {
    std::ostringstream text;
    const nlohmann::json record = withEngine([&text](session::Session &s) {
      const session::SummaryEvent event = s.summary();
      session::TextRenderer(text, true).onSummary(event);
      return session::summaryRecord(event);
    });
    return std::make_pair(text.str(), toPython(record));
  }

  std::string transcript() const {
    return locked([this] { return transcriptText_.str(); });
  }
  std::vector<session::ErrorEvent> errors() const {
    return locked([this] { return recorder_.errors; });
  }
  std::vector<session::SimulatedSensor> sensors() const {
    return locked(
        [this] { return sim_ ? sim_->sensors() : std::vector<session::SimulatedSensor>{}; });
  }
  std::vector<std::string> runtimeProblems() const {
    return locked([this] { return sim_ ? sim_->runtimeProblems() : std::vector<std::string>{}; });
  }

  //! The sensor types that delivered batches, with the session's names for them.
  std::vector<std::pair<int, std::string>> streams() const {
    return locked([this] {
      std::vector<std::pair<int, std::string>> all;
      for (const auto &[type, stream] : recorder_.streams) {
        all.emplace_back(type, stream.name);
      }
      return all;
    });
  }

  //! One sensor's columns: sample times, batch numbers and x, y, z per sample; receive time,
  //! first and last sample time and count per batch. Empty arrays for a sensor without batches.
  py::dict columns(int sensorType) const {
    const Stream s = locked([&] {
      const auto it = recorder_.streams.find(static_cast<uint8_t>(sensorType));
      return it == recorder_.streams.end() ? Stream{} : it->second;
    });
    py::dict out;
    out["t_ns"] = toArray(s.sampleTime);
    out["batch"] = toArray(s.sampleBatch);
    out["x"] = toArray(s.x);
    out["y"] = toArray(s.y);
    out["z"] = toArray(s.z);
    out["batch_recv_ns"] = toArray(s.batchReceived);
    out["firstSampleTs"] = toArray(s.batchFirst);
    out["last_ns"] = toArray(s.batchLast);
    out["samples_len"] = toArray(s.batchSamples);
    return out;
  }

 private:
  //! Runs work holding the engine's lock with the GIL released. The work touches no Python
  //! object; and a thread that waits for the lock holds no GIL, which the thread inside the
  //! engine needs back when it returns.
  template <typename Work>
  auto locked(Work work) const -> decltype(work()) {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    return work();
  }

  //! locked() with the open session; SessionError when it is closed.
  template <typename Work>
  auto withEngine(Work work) const -> decltype(work(std::declval<session::Session &>())) {
    using Result = decltype(work(std::declval<session::Session &>()));
    bool open = true;
    Result result = locked([&] {
      if (!session_) {
        open = false;
        return Result{};
      }
      return work(*session_);
    });
    if (!open) {
      raiseSessionError("the session is closed");
    }
    return result;
  }

  //! One engine call, and what it added: its errors, verdicts and answers. Ctrl-C during it
  //! stops the engine (the run under way within a slice of it) and raises KeyboardInterrupt;
  //! the session stays usable.
  template <typename Run>
  CallResult call(Run run) {
    InterruptGuard guard;
    CallResult result = calling(run);
    if (guard.restore()) {
      throw py::error_already_set();
    }
    return result;
  }

  template <typename Run>
  CallResult calling(Run run) {
    return withEngine([&](session::Session &s) {
      const size_t errors = recorder_.errors.size();
      const size_t expects = recorder_.expects.size();
      const size_t responses = recorder_.responses.size();
      CallResult result;
      result.ok = run(s);
      result.errors.assign(recorder_.errors.begin() + static_cast<long>(errors),
                           recorder_.errors.end());
      result.expects.assign(recorder_.expects.begin() + static_cast<long>(expects),
                            recorder_.expects.end());
      result.responses.assign(recorder_.responses.begin() + static_cast<long>(responses),
                              recorder_.responses.end());
      // Only errors stay beyond the call, for Session.errors.
      recorder_.expects.resize(expects);
      recorder_.responses.resize(responses);
      return result;
    });
  }

  mutable std::mutex mutex_;   // one engine call at a time, whatever Python threads do
  mutable Recorder recorder_;  // written by the engine, under the lock
  std::ostringstream transcriptText_;
  session::TextRenderer transcript_;
  session::ErrorLog errorLog_;
  session::Simulator *sim_ = nullptr;                  // null over a device link
  recording::RecordingLink *recordingLink_ = nullptr;  // the session's link, when it records
  std::unique_ptr<recording::LineRecorder> lineRecorder_;
  std::string recordError_;  // why the recording is incomplete; empty when it was written whole
  std::string clockOffset_ = "none";
  // A replay's records, which outlive the session that reads them.
  std::unique_ptr<recording::Reader> reader_;
  std::unique_ptr<recording::RecordStream> records_;
  recording::RecordingInfo info_;
  std::string problem_;
  std::unique_ptr<session::Session> session_;
  uint64_t closedAt_ = 0;
  std::string description_;
};

}  // namespace

bool simulationOpen() { return openSimulation != nullptr; }

void bindSession(py::module_ &top) {
  sessionError = PyErr_NewExceptionWithDoc("orvelt.SessionError",
                                           "A session that cannot start, or a link that fails.",
                                           PyExc_RuntimeError, nullptr);
  if (!sessionError) {
    throw py::error_already_set();
  }
  top.attr("SessionError") = py::handle(sessionError);

  // The session's own rules for a sensor type's name, for the Python side to ask.
  top.def(
      "sensor_type_of",
      [](const std::string &word) {
        std::string why;
        const auto type = session::sensorTypeOf(word, &why);
        if (!type) {
          throw py::value_error(why);
        }
        return *type;
      },
      py::arg("word"),
      "A sensor type as a session line names it (a number, a name, typeNN); ValueError with "
      "the session's message when the word names none.");
  top.def(
      "sensor_type_name",
      [](py::handle type) { return session::sensorTypeName(toInt<uint8_t>(type, "sensor_type")); },
      py::arg("sensor_type"), "The session's name for a sensor type: its short name, or typeNN.");

  py::class_<session::ResponseEvent>(top, "Answer",
                                     "The answer to a command: its record and when it came.")
      .def_readonly("time_ns", &session::ResponseEvent::timeNs)
      .def_readonly("message_type", &session::ResponseEvent::type)
      .def_readonly("record", &session::ResponseEvent::record)
      .def_readonly("command", &session::ResponseEvent::command,
                    "The command record sent, when the message sent was one.");

  py::class_<session::ExpectEvent>(top, "Expectation", "The verdict of an expect line.")
      .def_readonly("time_ns", &session::ExpectEvent::timeNs)
      .def_readonly("where", &session::ExpectEvent::where)
      .def_readonly("text", &session::ExpectEvent::text)
      .def_readonly("ok", &session::ExpectEvent::ok)
      .def_readonly("actual", &session::ExpectEvent::actual)
      .def("__bool__", [](const session::ExpectEvent &e) { return e.ok; })
      .def("__repr__", [](const session::ExpectEvent &e) {
        return std::string(e.ok ? "ok: " : "FAILED: ") + "expect " + e.text + " (" + e.actual + ")";
      });

  py::class_<session::ErrorEvent>(top, "SessionErrorEvent", "An error the session reported.")
      .def_readonly("time_ns", &session::ErrorEvent::timeNs)
      .def_readonly("where", &session::ErrorEvent::where)
      .def_readonly("message", &session::ErrorEvent::message)
      .def("__repr__", [](const session::ErrorEvent &e) { return e.where + ": " + e.message; });

  py::class_<session::SimulatedSensor>(top, "SimulatedSensor", "A simulated sensor, as it is now.")
      .def_readonly("type", &session::SimulatedSensor::type)
      .def_readonly("name", &session::SimulatedSensor::name)
      .def_readonly("handle", &session::SimulatedSensor::handle)
      .def_readonly("minIntervalNs", &session::SimulatedSensor::minIntervalNs)
      .def_readonly("defaultIntervalNs", &session::SimulatedSensor::defaultIntervalNs)
      .def_readonly("onChange", &session::SimulatedSensor::onChange)
      .def_readonly("oneShot", &session::SimulatedSensor::oneShot)
      .def_readonly("occurrence", &session::SimulatedSensor::occurrence)
      .def_readonly("generated", &session::SimulatedSensor::generated)
      .def_readonly("enabled", &session::SimulatedSensor::enabled)
      .def_readonly("intervalNs", &session::SimulatedSensor::intervalNs)
      .def_readonly("latencyNs", &session::SimulatedSensor::latencyNs)
      .def_readonly("signal", &session::SimulatedSensor::signal)
      .def("__repr__", [](const session::SimulatedSensor &s) {
        return "SimulatedSensor(type=" + std::to_string(s.type) + ", name='" + s.name +
               "', handle=" + std::to_string(s.handle) + ")";
      });

  py::class_<CallResult>(top, "CallResult")
      .def_readonly("ok", &CallResult::ok)
      .def_readonly("errors", &CallResult::errors)
      .def_readonly("expects", &CallResult::expects)
      .def_readonly("responses", &CallResult::responses);

  py::class_<PySession>(top, "Session", "The engine behind orvelt.Session (use that).")
      .def(py::init<const std::string &, std::optional<std::string>, py::handle, int, double,
                    std::optional<std::string>>(),
           py::arg("link") = "sim", py::arg("nanoapp") = py::none(), py::arg("seed") = 1,
           py::arg("keep") = 2, py::arg("timeout") = 1.0, py::arg("record") = py::none())
      .def_property_readonly("record_error", &PySession::recordError)
      .def_property("clock_offset", &PySession::clockOffset, &PySession::setClockOffset)
      .def_static(
          "replay",
          [](const std::string &path, int keep, const std::string &profile) {
            return std::make_unique<PySession>(path, keep, profile);
          },
          py::arg("path"), py::arg("keep") = 2, py::arg("profile") = "standard")
      .def_property_readonly("problem", &PySession::problem)
      .def_property_readonly("recording_info", &PySession::recordingInfo)
      .def_property_readonly("description", &PySession::description)
      .def("close", &PySession::close)
      .def_property_readonly("closed", &PySession::closed)
      .def("line", &PySession::line, py::arg("text"), py::arg("source"), py::arg("number"))
      .def("script", &PySession::script, py::arg("text"), py::arg("source"))
      .def("raw", &PySession::raw, py::arg("message_type"), py::arg("payload"))
      .def("last_response", &PySession::lastResponse)
      .def_property_readonly("now", &PySession::now)
      .def_property_readonly("failures", &PySession::failures)
      .def_property("profile", &PySession::profile, &PySession::setProfile)
      .def("summary", &PySession::summary)
      .def("transcript", &PySession::transcript)
      .def_property_readonly("errors", &PySession::errors)
      .def("sensors", &PySession::sensors)
      .def("runtime_problems", &PySession::runtimeProblems)
      .def("streams", &PySession::streams)
      .def("columns", &PySession::columns, py::arg("sensor_type"));
  std::vector<std::string> profileNames;
  for (const session::Profile &p : session::profiles()) {
    profileNames.push_back(p.name);
  }
  top.attr("PROFILES") = profileNames;
  top.attr("DEFAULT_NANOAPP") = ORVELT_DEFAULT_NANOAPP;
  top.attr("__version__") = session::toolVersion();
}

}  // namespace orvelt::python

// Copyright 2026 The ORVELT Authors.
//
// The session's output formats, each an observer of its events: readable lines, JSON lines,
// one CSV file per sensor, and the error log.
#ifndef ORVELT_SESSION_RENDERERS_H_
#define ORVELT_SESSION_RENDERERS_H_

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "orvelt_session/events.h"

namespace orvelt::session {

//! The simulated sensors as a table: type, names, handle, fastest and default rate, how they
//! report and the modes they take.
std::string sensorTable(const std::vector<SimulatedSensor> &sensors);

//! Text as an XML attribute value, for the JUnit reports: markup escaped, control bytes and
//! bytes that are not UTF-8 replaced with '?'.
std::string xmlAttribute(const std::string &text);

//! One line per response, batch (unless quiet), expectation and note, prefixed with the time
//! the host got it; the summary table at the end.
class TextRenderer : public SessionObserver {
 public:
  TextRenderer(std::ostream &out, bool quiet) : out_(out), quiet_(quiet) {}
  void onResponse(const ResponseEvent &e) override;
  void onBatch(const BatchEvent &e) override;
  void onSent(const SentEvent &e) override;
  void onNote(const NoteEvent &e) override;
  void onSensors(const SensorsEvent &e) override;
  void onExpect(const ExpectEvent &e) override;
  void onSummary(const SummaryEvent &e) override;

 private:
  std::ostream &out_;
  bool quiet_;
  std::string line_;  // the batch line being built, its storage kept
};

//! One JSON object per line, every record field under the protocol's own names; the first
//! line is a start record with the schema and tool versions.
class JsonRenderer : public SessionObserver {
 public:
  JsonRenderer(std::ostream &out, bool quiet) : out_(out), quiet_(quiet) {}
  void onResponse(const ResponseEvent &e) override;
  void onBatch(const BatchEvent &e) override;
  void onNote(const NoteEvent &e) override;
  void onSensors(const SensorsEvent &e) override;
  void onExpect(const ExpectEvent &e) override;
  void onError(const ErrorEvent &e) override;
  void onSummary(const SummaryEvent &e) override;

 private:
  //! Writes one record, the first preceded by the start record (schema and tool versions).
  void record(const std::string &line);

  std::ostream &out_;
  bool quiet_;
  bool started_ = false;
  std::string batchLine_;  // a batch record being written, its storage kept
};

//! Errors and failed expectations, for standard error.
class ErrorLog : public SessionObserver {
 public:
  explicit ErrorLog(std::ostream &err) : err_(err) {}
  void onExpect(const ExpectEvent &e) override;
  void onError(const ErrorEvent &e) override;

 private:
  std::ostream &err_;
};

//! One CSV file per sensor that delivered, in a folder: every sample received, its time, the
//! time the host received it, its batch's index among the sensor's batches and its values
//! (three-axis: time_ns,recv_ns,batch,x,y,z in the sensor's unit; pressure:
//! time_ns,recv_ns,batch,hpa; proximity: time_ns,recv_ns,batch,near as 0 or 1; occurrences:
//! time_ns,recv_ns,batch).
class CsvWriter : public SessionObserver {
 public:
  //! Told of a file that cannot be written: its path and why.
  using ErrorSink = std::function<void(const std::string &where, const std::string &what)>;
  CsvWriter(std::string dir, ErrorSink onError);
  ~CsvWriter() override;
  //! Creates the folder; false (and why in *error) when it cannot.
  bool open(std::string *error);
  void onBatch(const BatchEvent &e) override;
  //! Closes every file; what could not be written is reported: a file that could not be
  //! opened, the first write that failed, and how many rows each file lost.
  void onEnd() override;
  void onSummary(const SummaryEvent &e) override;

 private:
  struct File;
  File &file(const BatchEvent &batch);
  //! count rows of data in lines whole lines.
  void write(File &file, const char *rows, size_t bytes, uint64_t count, uint64_t lines);
  void flush(File &file);
  void close(File &file);

  std::string dir_;
  ErrorSink onError_;
  std::map<std::string, std::unique_ptr<File>> files_;  // by sensor name
  std::array<File *, 256> byType_{};                    // the same by sensor type, as met
  std::vector<char> rows_;                              // a batch's rows as they are written
};

//! A progress line for a terminal, once a run has taken more than a second of real time: the
//! clock reached, the share of the run, the speed against real time; erased when the run ends.
class ProgressLine : public SessionObserver {
 public:
  explicit ProgressLine(std::ostream &terminal) : out_(terminal) {}
  void onProgress(const ProgressEvent &e) override;
  //! Takes the line away, for a line of output that goes to the same terminal; the next
  //! progress event draws it again.
  void clear();

 private:
  std::ostream &out_;
  double shownAt_ = -1;  // wall seconds into the run of the last line shown; -1: none
};

//! A JUnit XML report, written with the summary: one test case per expectation, per error
//! (a bad line, a message the host could not take), per check of each sensor (named
//! sensor.check, or sensor[segment].check when it had several configurations; skipped when
//! there was nothing to judge) and per rule the nanoapp broke in the runtime.
class JUnitWriter : public SessionObserver {
 public:
  using ErrorSink = CsvWriter::ErrorSink;
  //! suite names the test suite (the session's file).
  JUnitWriter(std::string path, std::string suite, ErrorSink onError);
  void onExpect(const ExpectEvent &e) override;
  void onError(const ErrorEvent &e) override;
  void onSummary(const SummaryEvent &e) override;

 private:
  enum class Outcome { kPassed, kFailed, kSkipped };
  struct Case {
    std::string classname;
    std::string name;
    Outcome outcome;
    std::string detail;
  };
  std::string path_;
  std::string suite_;
  ErrorSink onError_;
  std::vector<Case> cases_;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_RENDERERS_H_

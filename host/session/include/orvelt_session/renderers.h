// Copyright 2026 The ORVELT Authors.
//
// The session's output formats, each an observer of its events: readable lines, JSON lines,
// one CSV file per sensor, and the error log.
#ifndef ORVELT_SESSION_RENDERERS_H_
#define ORVELT_SESSION_RENDERERS_H_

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
};

//! One JSON object per line, every record field under the protocol's own names.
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
  std::ostream &out_;
  bool quiet_;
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

//! One CSV file per sensor in a folder: the time and values of every sample received.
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
  File &file(const std::string &sensorName);
  void write(File &file, const std::string &rows, uint64_t count);
  void close(File &file);

  std::string dir_;
  ErrorSink onError_;
  std::map<std::string, std::unique_ptr<File>> files_;  // by sensor name
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_RENDERERS_H_

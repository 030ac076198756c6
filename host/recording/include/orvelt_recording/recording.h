// Copyright 2026 The ORVELT Authors.
//
// Recordings: everything that crossed a host link during a session, kept in a file so that
// the session can be judged again offline. A recording is a sequence of records (the tool and
// link it was made with, each session line, each call into the link with what it returned,
// each message received with its receive time) packed into checksummed frames; the format is
// in docs/recording.md.
//
// RecordingLink wraps any host link and writes what crosses it; ReplayLink is a host link
// that answers from a recording, so the session engine run over it again gives the same
// events, summary and checks as the live run did.
#ifndef ORVELT_RECORDING_RECORDING_H_
#define ORVELT_RECORDING_RECORDING_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvelt_session/events.h"
#include "orvelt_session/host_link.h"
#include "orvelt_session/session.h"

namespace orvelt::recording {

//! The format version this build writes and the newest it reads.
constexpr uint16_t kFormatVersion = 1;

enum class RecordKind : uint8_t {
  kInfo = 1,           //!< text: JSON object, what made the recording (first record)
  kLine = 2,           //!< a session line: number, text (source), text (line)
  kSend = 3,           //!< time, type, bytes
  kSendResult = 4,     //!< time, sent, answered, text (error)
  kRun = 5,            //!< time, duration (number)
  kRunResult = 6,      //!< time, sent (ok), text (error)
  kMessage = 7,        //!< time (receive), type, bytes
  kGenerated = 8,      //!< type (sensor), number (count)
  kFate = 9,           //!< type (sensor), fate
  kClock = 10,         //!< time: what the link's clock read
  kSensors = 11,       //!< sensors: the simulator's sensors as they were asked for
  kProblems = 12,      //!< texts: the simulator's runtime problems
  kIgnored = 13,       //!< texts and counts: what the link received and did not deliver
  kImperfection = 14,  //!< type (sensor), imperfection, sent (accepted), text (error)
  kFault = 15,         //!< fault, sent (accepted), text (error)
  kFinish = 16,        //!< the session's lines are over: what follows is its summary's
  kEnd = 17,           //!< time: the file was closed in order
  kFeed = 18,          //!< type (sensor), text (path), answered (loop), number (samples), code
                       //!< (the FeedResult), text2 (error)
  kCall = 19,          //!< type (sensor), text (function), sent (found), time, args: the last
                       //!< call of a CHRE sensor function the session asked for
  kLoad = 20,          //!< answered (an unload), number (the image's size), sent (done), text
                       //!< (error): after what arrived meanwhile
};
//! The last kind this build knows; a reader skips the kinds after it.
constexpr RecordKind kLastKind = RecordKind::kLoad;

//! One record. Which fields a kind uses is listed at RecordKind; the rest stay empty.
struct Record {
  RecordKind kind = RecordKind::kEnd;
  uint64_t timeNs = 0;
  uint32_t type = 0;
  uint64_t number = 0;
  bool sent = false;
  bool answered = false;
  uint8_t code = 0;
  std::string text;
  std::string text2;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> args;
  std::vector<std::pair<std::string, uint64_t>> counts;  //!< kProblems: counts unused
  std::vector<session::SimulatedSensor> sensors;
  session::ReadingFate fate;
  session::SensorImperfection imperfection;
  session::RuntimeFault fault;
};

//! Serialises records into a file, a frame at a time: what flush() has written stays
//! readable whatever happens to the process afterwards.
class Writer {
 public:
  //! Creates (or truncates) the file and writes its header; null (and why) when it cannot
  //! create it. A header that cannot be written leaves the writer failed().
  static std::unique_ptr<Writer> create(const std::string &path, std::string *error);
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  //! Adds a record to the frame being filled; a full frame is written at once.
  void add(const Record &record);
  //! Adds a message record: add() without the copy into a Record.
  void addMessage(const session::HostMessage &message);
  //! Writes the frame being filled, if any. False once a write has failed.
  bool flush();
  //! Adds the end record, flushes and closes. False when anything was not written.
  bool close(uint64_t timeNs);

  bool failed() const { return !error_.empty(); }
  //! Why the first write failed, with its offset; empty while all went well.
  const std::string &error() const { return error_; }
  //! Bytes written to the file so far.
  uint64_t offset() const { return offset_; }
  //! Told once, at the first failure.
  void onFailure(std::function<void(const std::string &)> callback) {
    onFailure_ = std::move(callback);
  }

 private:
  Writer(int fd, std::string path);
  bool writeAll(const uint8_t *data, size_t size);

  int fd_;
  std::string path_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> packed_;
  uint64_t offset_ = 0;
  std::string error_;
  std::function<void(const std::string &)> onFailure_;
};

//! Reads a recording's records in order, one frame in memory at a time. A problem (the file
//! is not a recording, is of a newer version, cut short, corrupt) ends the records; what
//! came before it was returned in order.
class Reader {
 public:
  //! Opens the file and checks its header; null (and why, naming the file) when it cannot.
  static std::unique_ptr<Reader> open(const std::string &path, std::string *error);
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  //! The next record; false at the end or at a problem.
  bool next(Record *record);
  //! Why the records stopped early ("FILE: ... at offset N"); empty after the end record.
  const std::string &problem() const { return problem_; }
  //! Whether the end record was read: the recording was closed in order.
  bool complete() const { return complete_; }
  //! The file, as it was named to open().
  const std::string &path() const { return path_; }

 private:
  Reader(std::FILE *file, std::string path);
  bool readFrame();
  void fail(uint64_t offset, const char *what, const std::string &why);

  std::FILE *file_;
  std::string path_;
  uint64_t offset_ = 0;      //!< where the next frame starts
  uint64_t frameStart_ = 0;  //!< where the frame being read starts: its records' offset
  std::vector<uint8_t> frame_;
  size_t position_ = 0;
  std::string problem_;
  bool complete_ = false;
  bool stopped_ = false;
};

//! What a recording says about how it was made.
struct RecordingInfo {
  std::string tool;         //!< "orvelt-sim 0.4.0"
  std::string link;         //!< the link's name: "sim", "chre-socket:/dev/socket/chre"
  std::string session;      //!< the session's name as the live run gave it
  std::string description;  //!< the link's description: hub and nanoapps, or seed and nanoapp
  std::string linkInfo;     //!< what the live run printed on opening the link
  bool simulator = false;   //!< the link had a simulated world
  //! No session lines: what a server's clients sent and were sent (serve --record), judged
  //! as a device session would judge what it received.
  bool served = false;
};
std::string encodeInfo(const RecordingInfo &info);
//! False when text is not an info record's JSON.
bool decodeInfo(const std::string &text, RecordingInfo *info);

//! A host link that writes everything that crosses it. The first record is the info; the
//! end record is written when the link is destroyed (or finish() is called).
class RecordingLink : public session::HostLink {
 public:
  RecordingLink(std::unique_ptr<session::HostLink> inner, std::unique_ptr<Writer> writer,
                const RecordingInfo &info);
  //! Records a link that someone else owns and that outlives this one.
  RecordingLink(session::HostLink &inner, std::unique_ptr<Writer> writer,
                const RecordingInfo &info);
  ~RecordingLink() override;

  //! Records a session line before it runs.
  void line(const std::string &source, int number, const std::string &text);
  //! Records that the lines are over and the summary is next.
  void linesOver();
  //! Writes the end record and closes the file; false when the recording is incomplete.
  bool finish();
  Writer &writer() { return *writer_; }

  void setReceiver(session::LinkReceiver *receiver) override;
  session::SendResult send(uint32_t messageType, const std::vector<uint8_t> &payload) override;
  bool run(uint64_t durationNs, std::string *error) override;
  uint64_t now() const override;
  std::vector<std::pair<std::string, uint64_t>> ignored() const override;
  std::string readNanoapp(const std::string &path, std::vector<uint8_t> *bytes) override;
  bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) override;
  bool unloadNanoapp(std::string *error) override;
  session::Simulator *simulator() override;
  const session::Simulator *simulator() const override;

 private:
  class Tap;
  class SimulatorTap;
  void add(const Record &record) const;
  //! Flushes when a second has passed since the last flush (looked at every so many records).
  void flushWhenDue() const;

  std::unique_ptr<session::HostLink> owned_;
  session::HostLink *inner_;
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<Tap> tap_;
  std::unique_ptr<SimulatorTap> simulatorTap_;
  mutable uint64_t lastClock_ = UINT64_MAX;
  mutable uint64_t lastFlushNs_ = 0;
  mutable unsigned sinceClockRead_ = 0;
  bool finished_ = false;
};

//! A session observer that records each line as it starts, and where the lines end, into a
//! recording link. It must be the session's first observer, so that what the other observers
//! ask of the link at the end follows the finish record.
class LineRecorder : public session::SessionObserver {
 public:
  explicit LineRecorder(RecordingLink &link) : link_(link) {}
  void onLine(const session::LineEvent &event) override;
  void onEnd() override;

 private:
  RecordingLink &link_;
};

//! Records in order with one record of look-ahead, shared by a replay link and whoever
//! drives it (the lines come from the same sequence).
class RecordStream {
 public:
  explicit RecordStream(Reader &reader) : reader_(reader) {}
  //! The next record without taking it; null at the end.
  const Record *peek();
  //! Takes the next record, swapped into *record (whose buffers the stream reuses); false at
  //! the end.
  bool take(Record *record);
  //! Drops the next record.
  void skip() { have_ = false; }
  //! The reader the records come from (its problem, once they stop early).
  const Reader &reader() const { return reader_; }

 private:
  Reader &reader_;
  Record next_;
  bool have_ = false;
  bool ended_ = false;
};

//! A host link that answers from a recording: a send or run gets the messages recorded for
//! it, delivered at their recorded times, and what the live call returned.
class ReplayLink : public session::HostLink, private session::Simulator {
 public:
  //! simulated: the live link had a simulated world. served: a server's recording, whose
  //! answers went to its clients' commands: they are counted as ignored, not delivered.
  ReplayLink(RecordStream &records, bool simulated, bool served = false);

  void setReceiver(session::LinkReceiver *receiver) override { receiver_ = receiver; }
  session::SendResult send(uint32_t messageType, const std::vector<uint8_t> &payload) override;
  bool run(uint64_t durationNs, std::string *error) override;
  uint64_t now() const override;
  std::vector<std::pair<std::string, uint64_t>> ignored() const override;
  std::string readNanoapp(const std::string &path, std::vector<uint8_t> *bytes) override;
  bool loadNanoapp(const std::vector<uint8_t> &image, std::string *error) override;
  bool unloadNanoapp(std::string *error) override;
  session::Simulator *simulator() override { return simulated_ ? this : nullptr; }
  const session::Simulator *simulator() const override { return simulated_ ? this : nullptr; }

  //! Applies what comes before the next line, finish or end record and no call of this
  //! replay took (a session judged otherwise than live may ask the link less).
  void drain();

 private:
  std::vector<session::SimulatedSensor> sensors() const override;
  std::vector<std::string> runtimeProblems() const override;
  bool setImperfection(uint8_t sensorType, const session::SensorImperfection &imperfection,
                       std::string *error) override;
  bool setMotion(uint8_t sensorType, bool moving, std::string *error) override;
  bool injectFault(const session::RuntimeFault &fault, std::string *error) override;
  session::FeedResult setFeed(uint8_t sensorType, const std::string &path, bool loop,
                              size_t *samples, std::string *error) override;
  std::optional<session::RuntimeCall> lastCall(const std::string &function,
                                               uint8_t sensorType) const override;
  //! Takes the next record if it is of this kind, applying clocks and deliveries first when
  //! deliver is set; false when another call's record (or the end) comes first.
  bool takeIf(RecordKind kind, Record *record, bool deliver) const;
  //! The next record of kind, delivering what comes before it as takeIf does; null when
  //! another call's record comes first.
  const Record *peekFor(RecordKind kind, bool deliver) const;
  void applyNext(const Record &next) const;

  RecordStream &records_;
  bool simulated_;
  bool served_;
  mutable uint64_t clientAnswers_ = 0;
  session::LinkReceiver *receiver_ = nullptr;
  mutable uint64_t clock_ = 0;
  mutable std::vector<uint8_t> messageBytes_;  //!< the bytes of the message being delivered
  mutable std::vector<session::SimulatedSensor> sensors_;
  mutable std::vector<std::string> problems_;
  mutable std::vector<std::pair<std::string, uint64_t>> ignored_;
};

//! One reading of a sensor, from a file to feed a simulated sensor with.
struct FeedSample {
  uint64_t timeNs = 0;  //!< since the first reading
  std::array<float, 3> values{};
};
//! The readings of a sensor type from a recording (the batches it received) or a CSV file of
//! orvelt-sim's (time_ns, recv_ns and the value columns), times made relative to the first.
//! False (and why, naming the file and the row, column or offset) when the file cannot give
//! them, holds none, or has a reading that is not after the one before it.
bool readFeed(const std::string &path, uint8_t sensorType, std::vector<FeedSample> *samples,
              std::string *error);

//! Reads the info record that starts every recording; false (and why) when it is not there.
bool readInfo(RecordStream &records, RecordingInfo *info, std::string *error);

//! Runs the recorded session lines through session, which runs over a ReplayLink on the
//! same records, up to the finish record (or where the records stop). Where they stopped
//! early (a recording cut short or corrupt) the problem is an error of the session, named
//! after the file: a recording with a problem never passes. Returns how many of the lines
//! held a command, as Session::runScript counts them.
size_t replayLines(RecordStream &records, ReplayLink &link, session::Session &session);

}  // namespace orvelt::recording

#endif  // ORVELT_RECORDING_RECORDING_H_

// Copyright 2026 The ORVELT Authors.
#include "format.h"
#include "orvelt_host/protocol.h"
#include "orvelt_nanoapp_image/nanoapp_image.h"
#include "orvelt_recording/recording.h"
#include "orvelt_session/script.h"

namespace orvelt::recording {

// Replays a recorded session by answering its calls from the record stream. The stream holds one
// record ahead: peek() returns a pointer into that storage, good until the record is taken or
// skipped and another is read, and null from the end on. replayLines() runs each recorded line in
// the session, whose calls into ReplayLink find their own record through peekFor() and takeIf(),
// with applyNext() taking in the state and traffic on the way. All share one stream, so records
// are met in the order they were written; a call whose record is not next fails or answers from
// the last known state.
const Record *RecordStream::peek() {
  if (!have_ && !ended_) {
    have_ = reader_.next(&next_);
    ended_ = !have_;
  }
  return have_ ? &next_ : nullptr;
}

bool RecordStream::take(Record *record) {
  if (peek() == nullptr) {
    return false;
  }
  // Swapped rather than copied: the caller's old record becomes the storage that the next read
  // fills.
  std::swap(*record, next_);
  have_ = false;
  return true;
}

// The stream is held by reference and shared with replayLines(), so it has to outlive the link.
ReplayLink::ReplayLink(RecordStream &records, bool simulated, bool served)
    : records_(records), simulated_(simulated), served_(served) {}

// What the live link did between the calls that the replay makes: clocks read, snapshots
// taken and, while a send or run is replayed, the messages and sensor events it delivered.
// The record is the stream's next; it is dropped before anything is delivered, because the
// receiver may read the clock, which is the record after it.
void ReplayLink::applyNext(const Record &r) const {
  switch (r.kind) {
    case RecordKind::kClock:
      clock_ = r.timeNs;
      break;
    case RecordKind::kSensors:
      sensors_ = r.sensors;
      break;
    case RecordKind::kProblems:
      problems_.clear();
      for (const auto &entry : r.counts) problems_.push_back(entry.first);
      break;
    case RecordKind::kIgnored:
      ignored_ = r.counts;
      break;
    case RecordKind::kMessage:
      // In a served session, responses are counted instead of delivered; ignored() reports them
      // under a line of their own.
      if (served_ && host::kindOf(r.type) == host::MessageKind::Response) {
        clientAnswers_ += 1;
      } else if (receiver_ != nullptr) {
        // The record's storage is the stream's, refilled when the receiver reads the clock:
        // the bytes are the link's own for the call.
        const session::HostMessage message{r.type, nullptr, r.bytes.size(), r.timeNs};
        messageBytes_.assign(r.bytes.begin(), r.bytes.end());
        // r refers to the stream's own record, so nothing may be read from it after this; what the
        // call needs has been copied above.
        records_.skip();
        receiver_->onMessage(
            {message.type, messageBytes_.data(), message.size, message.receiveTimeNs});
        // The record is already skipped. Going on to the skip at the end would drop the one after
        // it.
        return;
      }
      break;
    // Only a simulated world's readings are judged against what was received.
    case RecordKind::kGenerated:
    case RecordKind::kFate:
      if (receiver_ != nullptr && simulated_) {
        // Copied out before the skip for the same reason as a message's bytes.
        const auto type = static_cast<uint8_t>(r.type);
        const uint64_t count = r.number;
        const session::ReadingFate fate = r.fate;
        const bool generated = r.kind == RecordKind::kGenerated;
        records_.skip();
        if (generated) {
          receiver_->onGenerated(type, count);
        } else {
          receiver_->onFate(type, fate);
        }
        return;
      }
      break;
    default:
      break;
  }
  records_.skip();
}

// Finds the next record of this kind and leaves it in the stream. State records on the way are
// applied; traffic is too if deliver is set, as it is for calls that let the live link deliver.
// With a clock, a message and a send result ahead, looking for the result with deliver set applies
// the clock, delivers the message and returns the result; without it, the search stops at the
// message and returns null.
const Record *ReplayLink::peekFor(RecordKind kind, bool deliver) const {
  // Peeked afresh on each pass, because a receiver called by applyNext() may itself have taken
  // records.
  for (const Record *next = records_.peek(); next != nullptr; next = records_.peek()) {
    // Tested before the state kinds, so that ignored(), sensors() and runtimeProblems() find their
    // own record instead of having it applied and dropped.
    if (next->kind == kind) {
      return next;
    }
    const bool state = next->kind == RecordKind::kClock || next->kind == RecordKind::kSensors ||
                       next->kind == RecordKind::kProblems || next->kind == RecordKind::kIgnored;
    const bool traffic = next->kind == RecordKind::kMessage ||
                         next->kind == RecordKind::kGenerated || next->kind == RecordKind::kFate;
    if (!state && !(traffic && deliver)) {
      return nullptr;  // another call's record: left for it
    }
    applyNext(*next);
  }
  return nullptr;
}

// When it returns false the caller's record is untouched, though state and traffic ahead of the
// obstacle may have been taken in.
bool ReplayLink::takeIf(RecordKind kind, Record *record, bool deliver) const {
  return peekFor(kind, deliver) != nullptr && records_.take(record);
}

// The message type is compared with the recorded one, the payload is not. Messages recorded
// between the two records are delivered during the second takeIf(), as they were during the live
// send.
session::SendResult ReplayLink::send(uint32_t messageType, const std::vector<uint8_t> &payload) {
  (void)payload;
  Record sent;
  if (!takeIf(RecordKind::kSend, &sent, true)) {
    return {false, false, "the recording has no message sent here"};
  }
  if (sent.type != messageType) {
    return {false, false, "the recording sent another message here"};
  }
  Record done;
  if (!takeIf(RecordKind::kSendResult, &done, true)) {
    return {true, false, "the recording stops before this message's answer"};
  }
  return {done.sent, done.answered, done.text};
}

bool ReplayLink::run(uint64_t durationNs, std::string *error) {
  (void)durationNs;
  Record started, done;
  // Looking for the result delivers what arrived during the run. The recorded duration is not
  // compared with the one asked for.
  if (!takeIf(RecordKind::kRun, &started, true) || !takeIf(RecordKind::kRunResult, &done, true)) {
    *error = "the recording stops here";
    return false;
  }
  *error = done.text;
  return done.sent;
}

// Takes at most one clock record, and just if it is the very next: the recorder wrote one for a
// changed reading, so with anything else ahead the last value still stands.
uint64_t ReplayLink::now() const {
  const Record *next = records_.peek();
  if (next != nullptr && next->kind == RecordKind::kClock) {
    clock_ = next->timeNs;
    records_.skip();
  }
  return clock_;
}

std::vector<std::pair<std::string, uint64_t>> ReplayLink::ignored() const {
  Record r;
  if (takeIf(RecordKind::kIgnored, &r, false)) {
    ignored_ = std::move(r.counts);
  }
  if (clientAnswers_ > 0) {
    // The extra line goes into a copy. Added to ignored_ itself, it would pile up with each call.
    auto counts = ignored_;
    counts.emplace_back("answers to the clients' commands", clientAnswers_);
    return counts;
  }
  return ignored_;
}

std::string ReplayLink::readNanoapp(const std::string &path, std::vector<uint8_t> *bytes) {
  // Nothing but the recording is read: the file named in the recorded line may be anywhere
  // (or be any file) now. The live run's read, as recorded: a reason, or as many bytes.
  (void)path;
  bytes->clear();
  const Record *next = peekFor(RecordKind::kLoad, true);
  // An answered load record is an unload, which no file was read for.
  if (next == nullptr || next->answered) {
    return "the recording has no load here";
  }
  if (next->number == format::kLoadNotRead) {
    // A failed read has no load after it, so its record is taken here. A successful one was just
    // peeked at and stays for loadNanoapp().
    Record r;
    records_.take(&r);
    return r.text;
  }
  // The number comes from the file, so it is bounded before memory is allocated from it.
  if (next->number > nanoapp_image::kMaxImageSize) {
    return "the recording's load holds " + std::to_string(next->number) +
           " bytes, more than any nanoapp";
  }
  // Zeros stand in for the image: its length is what was recorded, and loadNanoapp() does not look
  // at the bytes.
  bytes->assign(static_cast<size_t>(next->number), 0);
  return {};
}

bool ReplayLink::loadNanoapp(const std::vector<uint8_t> &image, std::string *error) {
  (void)image;
  Record r;
  // Takes the record that readNanoapp() left in place; the recorded outcome is returned whatever
  // image is passed.
  if (!takeIf(RecordKind::kLoad, &r, true) || r.answered) {
    *error = "the recording has no load here";
    return false;
  }
  *error = r.text;
  return r.sent;
}

bool ReplayLink::unloadNanoapp(std::string *error) {
  Record r;
  if (!takeIf(RecordKind::kLoad, &r, true) || !r.answered) {
    *error = "the recording has no unload here";
    return false;
  }
  *error = r.text;
  return r.sent;
}

std::vector<session::SimulatedSensor> ReplayLink::sensors() const {
  Record r;
  // Without a snapshot here, the last one taken in, perhaps by applyNext(), is returned again.
  if (takeIf(RecordKind::kSensors, &r, false)) {
    sensors_ = std::move(r.sensors);
  }
  return sensors_;
}

std::vector<std::string> ReplayLink::runtimeProblems() const {
  Record r;
  if (takeIf(RecordKind::kProblems, &r, false)) {
    problems_.clear();
    for (const auto &entry : r.counts) problems_.push_back(entry.first);
  }
  return problems_;
}

bool ReplayLink::setImperfection(uint8_t sensorType,
                                 const session::SensorImperfection &imperfection,
                                 std::string *error) {
  (void)sensorType;
  (void)imperfection;
  Record r;
  // The outcome is replayed without comparing the sensor or the values asked for.
  if (!takeIf(RecordKind::kImperfection, &r, false)) {
    *error = "the recording has no such change here";
    return false;
  }
  *error = r.text;
  return r.sent;
}

bool ReplayLink::setMotion(uint8_t sensorType, bool moving, std::string *error) {
  (void)moving;
  // The recorder writes both changes as the same kind of record, so one lookup serves both.
  return setImperfection(sensorType, session::SensorImperfection{}, error);
}

std::optional<session::RuntimeCall> ReplayLink::lastCall(const std::string &function,
                                                         uint8_t sensorType) const {
  (void)sensorType;
  Record r;
  if (!takeIf(RecordKind::kCall, &r, false) || !r.sent) {
    return std::nullopt;
  }
  // The name returned is the one asked for; the recorded name is not compared with it.
  return session::RuntimeCall{function, r.args, r.timeNs};
}

session::FeedResult ReplayLink::setFeed(uint8_t sensorType, const std::string &path, bool loop,
                                        size_t *samples, std::string *error) {
  (void)sensorType;
  (void)path;
  (void)loop;
  Record r;
  if (!takeIf(RecordKind::kFeed, &r, false)) {
    *error = "the recording has no such feed here";
    return session::FeedResult::kRefused;
  }
  *samples = static_cast<size_t>(r.number);
  *error = r.text2;
  // The recorder stored the result as its number, so the values of FeedResult have to stay as they
  // are for old recordings to replay.
  return static_cast<session::FeedResult>(r.code);
}

bool ReplayLink::injectFault(const session::RuntimeFault &fault, std::string *error) {
  (void)fault;
  Record r;
  if (!takeIf(RecordKind::kFault, &r, false)) {
    *error = "the recording has no such fault here";
    return false;
  }
  *error = r.text;
  return r.sent;
}

// Runs up to the next line, the finish mark or the end record. Unlike peekFor(), it also drops the
// records of calls that the replay did not make, so that a leftover cannot block the lines after
// it. The loop moves on because each path through applyNext() skips a record.
void ReplayLink::drain() {
  for (const Record *next = records_.peek(); next != nullptr; next = records_.peek()) {
    if (next->kind == RecordKind::kLine || next->kind == RecordKind::kFinish ||
        next->kind == RecordKind::kEnd) {
      return;
    }
    applyNext(*next);
  }
}

bool readInfo(RecordStream &records, RecordingInfo *info, std::string *error) {
  Record first;
  // Has to be called before anything else reads the stream. A first record of another kind is
  // peeked at and left there.
  if (records.peek() == nullptr || records.peek()->kind != RecordKind::kInfo ||
      !records.take(&first) || !decodeInfo(first.text, info)) {
    *error = "the recording does not start with its info record";
    return false;
  }
  return true;
}

size_t replayLines(RecordStream &records, ReplayLink &link, session::Session &session) {
  size_t commands = 0;
  for (;;) {
    // What arrived between two lines is delivered before the later one runs, as it was live.
    link.drain();
    Record line;
    const Record *next = records.peek();
    if (next == nullptr || next->kind != RecordKind::kLine || !records.take(&line)) {
      break;
    }
    std::string ignored;
    const auto words = session::splitWords(line.text2, &ignored);
    // A line that cannot be split counts as a command, as does one with words; a line that splits
    // into none does not.
    commands += !words || !words->empty() ? 1 : 0;
    session.runLine(line.text2, line.text, static_cast<int>(line.number));
  }
  // The mark is missing when the recording was cut short or the live run stopped among its lines.
  if (records.peek() != nullptr && records.peek()->kind == RecordKind::kFinish) {
    Record finish;
    records.take(&finish);
  }
  // What follows the lines (the summary's state) is taken in now, so that a problem after the
  // last line is found before the summary is judged.
  link.drain();
  const Reader &reader = records.reader();
  // The path and the colon and space after it are cut off: for "a.rec" that is 5 + 2 characters,
  // so "a.rec: truncated at offset 40" is reported as "truncated at offset 40".
  if (!reader.problem().empty()) {
    // The problem names the file first; the error's place does.
    session.reportError(reader.path(), reader.problem().substr(reader.path().size() + 2) +
                                           "; what came before it is judged");
  }
  return commands;
}

}  // namespace orvelt::recording

// Copyright 2026 The ORVELT Authors.
//
// The session engine: sends what the verbs ask for, takes what the link delivers, keeps the
// per-sensor stream trackers, and checks every sensor at the end.
#include "orvelt_session/session.h"

#include <chre.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <istream>

#include "engine.h"
#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_session/interrupt.h"
#include "orvelt_session/script.h"
#include "text.h"

namespace orvelt::session {

namespace proto = orvelt::host;
using text::hex32;
using text::hz;
using text::seconds;
using text::typeName;

namespace {

// A sample time moved by a clock correction, kept within 64 bits.
uint64_t shifted(uint64_t t, int64_t shift) {
  // Both directions clamp instead of wrapping: a shift of -5 turns 8 into 3, but 3 into 0.
  if (shift >= 0) {
    const uint64_t up = static_cast<uint64_t>(shift);
    return t > UINT64_MAX - up ? UINT64_MAX : t + up;
  }
  // Negated as unsigned, because negating INT64_MIN as a signed value would overflow.
  const uint64_t down = 0 - static_cast<uint64_t>(shift);
  return t < down ? 0 : t - down;
}

}  // namespace

Engine::Engine(std::unique_ptr<HostLink> link) : link_(std::move(link)) {
  link_->setReceiver(this);
}

// The body runs before link_ is destroyed, so the link no longer points at this engine while its
// own destructor runs.
Engine::~Engine() { link_->setReceiver(nullptr); }

void Engine::fail(const std::string &what) { error(where_, what); }

// Raises the failure count that runLine compares before and after a line, so an error reported in
// the middle of a line fails that line even when its verb returned true.
void Engine::error(const std::string &where, const std::string &what) {
  ++failures_;
  const ErrorEvent event{now(), where, what};
  emit([&](SessionObserver &o) { o.onError(event); });
}

void Engine::note(const std::string &what) {
  const NoteEvent event{now(), where_, what};
  emit([&](SessionObserver &o) { o.onNote(event); });
}

// A failed expect adds to failures_ directly and not through error(), so observers hear of it
// once, as onExpect, without an onError beside it. The text shown starts at the first "expect" in
// the line, which drops any indentation before it.
bool Engine::verdict(const ScriptLine &line, const std::vector<std::string> &words, bool ok,
                     const std::string &actual) {
  ExpectEvent event;
  event.timeNs = now();
  event.where = line.where();
  event.words = words;
  const size_t at = line.text.find("expect");
  event.text = at == std::string::npos ? line.text : line.text.substr(at);
  event.ok = ok;
  event.actual = actual;
  if (ok) {
    ++expectsPassed_;
  } else {
    ++expectsFailed_;
    ++failures_;
  }
  emit([&](SessionObserver &o) { o.onExpect(event); });
  return ok;
}

// Returns true once the command went out, even if no answer came or the answer was a refusal;
// callers that need the outcome must look at last_. The answer arrives through onResponse while
// link_->send runs, so last_ is cleared and awaitingAnswer_ raised before that call.
bool Engine::send(uint32_t type, const std::vector<uint8_t> &payload) {
  sent_.reset();
  // A copy of the command is kept because onResponse and hold take the sensor handle and mode from
  // it. A payload shorter than the record leaves sent_ empty, and then nothing is tracked for it.
  if (payload.size() >= sizeof(vrx_napp_cmd_msg_s_v01)) {
    sent_.emplace();
    std::memcpy(&*sent_, payload.data(), sizeof(*sent_));
  }
  last_.reset();
  awaitingAnswer_ = true;
  const SendResult result = link_->send(type, payload);
  awaitingAnswer_ = false;
  if (!result.sent) {
    const std::string what = "cannot send " + text::shortCommandName(type) + ": " + result.error;
    if (!linkLost(what)) {
      fail(what);
    }
    return false;
  }
  if (!result.answered && !result.error.empty()) {
    const std::string what = text::shortCommandName(type) + ": " + result.error;
    if (result.answerRefused) {
      note(what);  // the simulated runtime refused the answer: what a fault set up does
    } else if (!linkLost(what)) {
      fail(what);  // e.g. no answer in time
    }
  }
  return true;
}

// Returns false while the link is open, which tells the caller to report its own failure. Once the
// link is closed it returns true, and linkLostTold_ lets just the first caller report the loss, so
// later commands do not repeat it.
bool Engine::linkLost(const std::string &what) {
  if (!link_->closed()) {
    return false;
  }
  if (!linkLostTold_) {
    linkLostTold_ = true;
    failInput(what + "; the session stops");
  }
  return true;
}

// A handle given in the request wins over the table. Otherwise the table is searched by the low
// byte of the type, and a miss sends a find command whose answer fills the table.
std::optional<uint32_t> Engine::handleFor(const SensorRef &ref) {
  if (ref.handle) {
    return ref.handle;
  }
  const auto lowByte = static_cast<uint8_t>(ref.type);
  auto it = handles_.find(lowByte);
  if (it != handles_.end()) {
    return it->second;
  }
  // Not found yet: find it first, as a host would, and say so.
  note("finding " + typeName(lowByte) + " first: no handle is known for it");
  // The result is not checked: onResponse stores the handle before send returns, so the second
  // lookup shows whether the find worked.
  send(proto::findSensor(ref.type));
  it = handles_.find(lowByte);
  if (it == handles_.end()) {
    // No answer is no verdict on the sensor: what kept the answer is said above.
    fail(last_ ? "no sensor of type " + std::to_string(ref.type) + " (" + typeName(lowByte) +
                     ") was found"
               : "no handle for " + typeName(lowByte) + ": SENS_FIND got no answer");
    return std::nullopt;
  }
  return it->second;
}

bool Engine::status(const SensorRef &sensor) {
  const auto handle = handleFor(sensor);
  return handle && send(proto::getCurrentRate(*handle));
}

bool Engine::release(const SensorRef &sensor) {
  const auto handle = handleFor(sensor);
  return handle && send(proto::release(*handle));
}

// Returns true when the command was sent, even if it was refused or unanswered; only an accepted
// one starts new segments. Several sensor types can map to the same handle, so both loops go
// through the whole table instead of stopping at the first match.
bool Engine::configure(const ConfigureRequest &request) {
  const auto handle = handleFor(request.sensor);
  if (!handle) {
    return false;
  }
  for (const auto &[type, h] : handles_) {
    if (h == *handle && !proto::isForwardedSensorType(type)) {
      note("the nanoapp does not forward sensor type " + std::to_string(type) + " (" +
           typeName(type) + "): no batches will come");
    }
  }
  const uint32_t rate = proto::hzToRate(request.hz);
  const proto::Command cmd = request.rateChange
                                 ? proto::changeRate(*handle, rate, request.latencyNs, request.mode)
                                 : proto::configure(*handle, rate, request.latencyNs, request.mode);
  // Told before sending, so observers see the request ahead of its answer, which is delivered
  // inside send.
  SentEvent sentEvent{now(), cmd.messageType, cmd.record};
  emit([&](SessionObserver &o) { o.onSent(sentEvent); });
  if (!send(cmd)) {
    return false;
  }
  if (!last_ || last_->record.rc != VRX_RC_SUCCESS_V01) {
    return true;
  }
  // Accepted: a new segment of the sensor's time line.
  const bool done = request.mode == CHRE_SENSOR_CONFIGURE_MODE_DONE;
  // A device at its default rate: the interval in force is the nanoapp's to say, so ask it.
  std::optional<uint64_t> reported;
  if (link_->simulator() == nullptr && !done && rate == 0) {
    reported = intervalInForce(*handle);
  }
  // The interval comes from the simulator if it knows the type, else from the rate asked for, else
  // from the status answer. If none applies, or the request was DONE, it stays 0 and newSegment
  // marks the stream as not judged.
  for (const auto &[type, h] : handles_) {
    if (h != *handle) {
      continue;
    }
    uint64_t interval = 0;
    if (const auto s = simulated(type)) {
      interval = s->enabled ? s->intervalNs : 0;
    } else if (!done && rate != 0) {
      interval = proto::rateToIntervalNs(rate);  // a device: as asked, until a status says
    } else if (reported) {
      interval = *reported;
    }
    newSegment(type, interval, request.hz, request.latencyNs, done);
  }
  return true;
}

// Sends a status command in the middle of a configure. That send overwrites sent_ and last_, so
// both are set aside first and put back afterwards, whatever the status brought.
std::optional<uint64_t> Engine::intervalInForce(uint32_t handle) {
  note("asking the status: the default rate's interval is the nanoapp's to say");
  // The configure's answer stays the last response: expects after the line read it.
  const std::optional<vrx_napp_cmd_msg_s_v01> sent = sent_;
  std::optional<ResponseEvent> answer = std::move(last_);
  std::optional<uint64_t> interval;
  // An interval counts only if the status succeeded, the sensor is enabled, and the value is
  // neither 0 nor the DEFAULT constant, which names no actual interval.
  if (send(proto::getCurrentRate(handle)) && last_ && last_->record.rc == VRX_RC_SUCCESS_V01 &&
      last_->record.enabled != 0 && last_->record.interval != 0 &&
      last_->record.interval != CHRE_SENSOR_INTERVAL_DEFAULT) {
    interval = last_->record.interval;
  }
  sent_ = sent;
  last_ = std::move(answer);
  if (!interval) {
    note("the status gave no interval in force: the stream is not judged");
  }
  return interval;
}

bool Engine::run(uint64_t durationNs) {
  std::string why;
  // A simulator runs in slices, a thousandth of the run each, so that its progress can be
  // told; a run the link refuses as a whole is refused before any of it happens.
  const uint64_t start = now();
  // Slicing needs a duration of at least kProgressSlices, or the division below would give slices
  // of 0 ns, and an end time that fits in 64 bits. Other simulator runs go to the link in one
  // call.
  const bool sliced = link_->simulator() != nullptr && durationNs >= kProgressSlices &&
                      durationNs <= UINT64_MAX - start;
  const auto interrupted = [this] {
    fail("run: interrupted at t=" + std::to_string(now()) + " ns");
    return false;
  };
  if (!sliced) {
    // A device's link tells its waiting (onWaiting), which becomes progress here.
    running_ = ProgressEvent{start, start,
                             durationNs > UINT64_MAX - start ? UINT64_MAX : start + durationNs, 0};
    runBegan_ = std::chrono::steady_clock::now();
    const bool ran = link_->run(durationNs, &why);
    // The closing event reports at least endNs, also when the link's run failed. onWaiting stays
    // below endNs, so this value marks the end of the run.
    running_->nowNs = std::max(now(), running_->endNs);
    emit([&](SessionObserver &o) { o.onProgress(*running_); });  // the run is over
    running_.reset();
    if (!ran) {
      if (!linkLost("run: " + why)) {
        fail("run: " + why);
      }
      return false;
    }
    // During an unsliced run this function looks for an interrupt only here, after the link has
    // returned.
    return interruptRequested() ? interrupted() : true;
  }
  const auto began = std::chrono::steady_clock::now();
  const uint64_t end = start + durationNs;
  const uint64_t slice = durationNs / kProgressSlices;
  while (now() < end) {
    if (interruptRequested()) {
      return interrupted();
    }
    // The last slice is cut to what is left. With 1,000 slices, a run of 3,500 ns has slices of 3
    // ns: 1,166 of them reach 3,498 ns if the clock moves by just what is run, and the last one
    // covers 2 ns.
    if (!link_->run(std::min(slice, end - now()), &why)) {
      fail("run: " + why);
      return false;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
    const ProgressEvent progress{start, now(), end, wall.count()};
    emit([&](SessionObserver &o) { o.onProgress(progress); });
  }
  return true;
}

// Starts a new segment at the current time in the sensor's stream tracker. The tracker also gets
// the requested rate and the forwarding state in force at this moment, so forwarding_ must be up
// to date before the call.
void Engine::newSegment(uint8_t type, uint64_t intervalNs, double requestedHz, uint64_t latencyNs,
                        bool done) {
  SensorState &state = sensor(type);
  SegmentConfig c;
  c.sensorType = type;
  c.sensor = state.name;
  c.reporting = state.onChange ? Reporting::kOnChange : Reporting::kContinuous;
  if (const auto s = simulated(type)) {
    // A one-shot sensor in the simulator overrides the on-change or continuous mode chosen above.
    c.reporting = s->oneShot ? Reporting::kOneShot : c.reporting;
    c.fifoDepth = s->fifoDepth;
  }
  c.startNs = now();
  c.intervalNs = intervalNs;
  // The DEFAULT latency is a marker and not a duration, so the segment gets 0 instead; the raw
  // value still goes along in the second argument below.
  c.latencyNs = latencyNs == CHRE_SENSOR_LATENCY_DEFAULT ? 0 : latencyNs;
  // Released, not sampling, or never forwarded: nothing to judge.
  const bool judged = !done && intervalNs != 0 && proto::isForwardedSensorType(type);
  const double inForceHz = intervalNs != 0 ? proto::intervalToHz(intervalNs) : 0;
  state.stream.configure(std::move(c),
                         {requestedHz, inForceHz, latencyNs, judged, done, forwarding_});
}

void Engine::paused(uint8_t type) { sensor(type).stream.pause(); }

// Readings generated while forwarding is off are left out, since the host is not meant to receive
// them.
void Engine::onGenerated(uint8_t sensorType, uint64_t count) {
  if (forwarding_) {
    sensor(sensorType).whileForwarding += count;
  }
}

void Engine::onFate(uint8_t sensorType, const ReadingFate &fate) {
  SensorState &s = sensor(sensorType);
  if (fate.suppressed != 0 && forwarding_) {
    // Forwarding was off, whatever the host heard (the answer to disable lost): the hole is no
    // gap in the stream, and when it began is not known.
    paused(sensorType);
  }
  // The figures are added to running totals, so each call must bring only the counts that are new
  // since the one before.
  s.fateKnown = true;
  s.lost.suppressed += fate.suppressed;
  s.lost.droppedByHeap += fate.droppedByHeap;
  s.lost.droppedBySend += fate.droppedBySend;
}

void Engine::onWaiting() {
  if (!running_) {
    return;
  }
  // Kept one below the end even if the clock has already reached it: with endNs at 1,000 and now()
  // at 1,000, it tells 999.
  running_->nowNs = std::min(now(), running_->endNs - 1);  // the last event ends the run
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - runBegan_;
  running_->wallSeconds = wall.count();
  emit([&](SessionObserver &o) { o.onProgress(*running_); });
}

void Engine::onMessage(const HostMessage &m) {
  switch (proto::kindOf(m.type)) {
    case proto::MessageKind::Response:
      onResponse(m);
      break;
    case proto::MessageKind::Batch:
      onBatch(m);
      break;
    default:
      malformed(m, "a message of unknown type " + hex32(m.type) + ", " + std::to_string(m.size) +
                       " bytes");
      break;
  }
}

// Counts the message in the session total, and a batch also against its sensor, whose type is the
// message type minus the batch base. The error call then makes it a failure as well.
void Engine::malformed(const HostMessage &m, const std::string &what) {
  ++malformed_;
  if (proto::kindOf(m.type) == proto::MessageKind::Batch) {
    ++sensor(static_cast<uint8_t>(m.type - VRX_SENSOR_EVENT_MSG_BASE_V01)).malformed;
  }
  error("t=" + seconds(m.receiveTimeNs), what);
}

void Engine::onResponse(const HostMessage &m) {
  const std::string where = "t=" + seconds(m.receiveTimeNs);
  // The first response while a command waits is its answer; any other came unasked.
  const bool answer = awaitingAnswer_ && !last_;
  // A response without a command is an error but is still decoded and applied below, so an unasked
  // enable or disable changes forwarding_ too. It is not passed to hold and does not become last_.
  if (!answer) {
    error(where, "a response (" + hex32(m.type) + ") came without a command");
  }
  const auto decoded = proto::decodeResponse(m.type, m.data, m.size);
  if (!decoded) {
    malformed(m, "malformed response " + hex32(m.type) + ": " + decoded.error);
    return;
  }
  ResponseEvent event;
  event.timeNs = m.receiveTimeNs;
  event.type = m.type;
  event.record = decoded.record;
  event.command = sent_;
  const vrx_napp_evt_msg_s_v01 &r = event.record;
  if (r.rc == VRX_RC_SUCCESS_V01) {
    if (m.type == NAPP_CMD_EVENT_ENABLE_V01) {
      // Streams resume only on a change from off to on; a repeated enable leaves them as they are.
      if (!forwarding_) {
        for (const auto &s : sensors_) {
          if (s) {
            s->stream.resume(m.receiveTimeNs);
          }
        }
      }
      forwarding_ = true;
    } else if (m.type == NAPP_CMD_EVENT_DISABLE_V01) {
      forwarding_ = false;
      for (const auto &s : sensors_) {
        if (s) {
          s->stream.pause(m.receiveTimeNs);
        }
      }
    } else if (m.type == NAPP_CMD_SENS_FIND_V01 && r.si.sensorType != SENS_TYPE_INVALID_V01) {
      // A find that succeeds with SENS_TYPE_INVALID_V01 stores no handle, which handleFor then
      // reports as no sensor found.
      handles_[static_cast<uint8_t>(r.si.sensorType)] = r.sensorHandle;
    } else if (m.type == NAPP_CMD_SENS_RELEASE_V01 && answer && sent_) {
      // The handle to close is taken from the command sent, so this needs a matched answer and a
      // kept copy of that command.
      for (const auto &[type, h] : handles_) {
        if (h == sent_->sensorHandle) {
          sensor(type).stream.close(m.receiveTimeNs);  // released: its segment ends here
        }
      }
    }
  }
  if (answer && r.rc == VRX_RC_SUCCESS_V01) {
    hold(m.type);
  }
  emit([&](SessionObserver &o) { o.onResponse(event); });
  // Stored last because the event is moved away here. Observers called above therefore run while
  // last_ is still empty.
  if (answer) {
    last_ = std::move(event);
  }
}

// Keeps the list of what the session has changed and must undo at the end: forwarding turned off,
// and sensors configured, keyed by handle so that configuring one twice leaves one entry. Called
// just for successful answers, so a refused command changes nothing.
void Engine::hold(uint32_t answered) {
  if (answered == NAPP_CMD_EVENT_DISABLE_V01) {
    holdings_.forwardingOff = true;
  } else if (answered == NAPP_CMD_EVENT_ENABLE_V01) {
    holdings_.forwardingOff = false;
  } else if (sent_ && (answered == NAPP_CMD_SENS_REQUEST_V01 ||
                       answered == NAPP_CMD_SENS_REQ_RATE_CHANGE_V01 ||
                       answered == NAPP_CMD_SENS_RELEASE_V01)) {
    const uint32_t handle = sent_->sensorHandle;
    // A configure in DONE mode ends the request just as a release does, so it drops the entry too.
    const bool released =
        answered == NAPP_CMD_SENS_RELEASE_V01 || sent_->mode == CHRE_SENSOR_CONFIGURE_MODE_DONE;
    // Stays 0 if the handle was given directly and no find has named its type; releaseSensorsHeld
    // then prints just "(handle 7)".
    uint8_t heldType = 0;
    for (const auto &[type, h] : handles_) {
      if (h == handle) {
        heldType = type;
        // Marks the sensor as asked for, so onBatch does not report its batches as another
        // client's.
        sensor(type).asked = true;
      }
    }
    if (released) {
      holdings_.sensors.erase(handle);
    } else {
      holdings_.sensors[handle] = heldType;
    }
  }
}

std::vector<std::string> Engine::releaseSensorsHeld() {
  std::vector<std::string> done;
  // Works on a copy, because each successful release comes back through onResponse and hold, which
  // erases its entry from holdings_ and would invalidate this loop's iterator.
  const Holdings held = holdings_;
  for (const auto &[handle, type] : held.sensors) {
    if (link_->closed() || interruptRequested()) {
      break;
    }
    const std::string name =
        (type != 0 ? typeName(type) + " (handle " : "(handle ") + std::to_string(handle) + ")";
    send(proto::release(handle));
    done.push_back(last_ && last_->record.rc == VRX_RC_SUCCESS_V01
                       ? "released " + name + ", which the session configured"
                       : "could not release " + name + ": " +
                             (last_ ? "rc " + std::to_string(last_->record.rc) : "no answer"));
  }
  return done;
}

std::vector<std::string> Engine::releaseHeld() {
  muted_ = true;
  // Copied before the releases, since the count of what is left further down needs the original
  // number of sensors.
  const Holdings held = holdings_;
  std::vector<std::string> done = releaseSensorsHeld();
  if (held.forwardingOff && !link_->closed() && !interruptRequested()) {
    send(proto::command(NAPP_CMD_EVENT_ENABLE_V01));
    done.push_back(
        last_ && last_->record.rc == VRX_RC_SUCCESS_V01
            ? "turned forwarding back on, which the session turned off"
            : "could not turn forwarding back on: " +
                  std::string(last_ ? "rc " + std::to_string(last_->record.rc) : "no answer"));
  }
  if (link_->closed() || interruptRequested()) {
    // Each attempt adds one line to done, whether it worked or not, so the difference is what was
    // not tried. Three sensors and forwarding off make 4; an interrupt after one release leaves 3.
    const size_t left = held.sensors.size() + (held.forwardingOff ? 1 : 0) - done.size();
    if (left > 0) {
      done.push_back("stopped with " + std::to_string(left) + " left as they were: " +
                     (link_->closed() ? "the link is gone" : "interrupted"));
    }
  }
  muted_ = false;
  return done;
}

// Decodes a batch, corrects its sample times by the clock shift, passes it to the sensor's stream
// tracker and last to the observers, who thus see a tracker that already includes it.
void Engine::onBatch(const HostMessage &m) {
  // Read where the link left it, not copied.
  const proto::BatchView decoded(m.type, m.data, m.size);
  if (!decoded) {
    malformed(m, "malformed batch " + hex32(m.type) + ": " + decoded.error());
    return;
  }
  const vrx_sensor_event_msg_v01 &record = decoded.record();
  // One event object for every batch: its name and times keep their storage.
  BatchEvent &event = batchEvent_;
  event.timeNs = m.receiveTimeNs;
  event.type = m.type;
  event.sensorType = static_cast<uint8_t>(m.type - VRX_SENSOR_EVENT_MSG_BASE_V01);
  SensorState &state = sensor(event.sensorType);
  event.sensorName = state.name;  // within its capacity: no allocation
  // Points at the record instead of copying it, and the event itself is reused for the next batch,
  // so an observer must copy whatever it wants to keep after its callback.
  event.record = &record;
  event.payload = state.payload;
  const bool occurrence = event.payload == protocol::PayloadKind::kOccurrence;
  // The batch's sample times, or its one time for an occurrence.
  if (occurrence) {
    event.sampleTimes.assign(1, record.firstSampleTs);
  } else {
    proto::sampleTimesInto(record, &event.sampleTimes);
  }
  // The hub's clock is found from the times as they came; then they are corrected, before
  // anything judges them.
  int64_t shift = 0;
  if (!event.sampleTimes.empty()) {
    // The latest time is searched for instead of taken from the end, so the times need not be in
    // order. This batch goes into the estimator before its own offset is asked for. A batch
    // without sample times skips all this and keeps a shift of 0.
    const uint64_t latest = *std::max_element(event.sampleTimes.begin(), event.sampleTimes.end());
    clockEstimator_.add(m.receiveTimeNs, latest);
    shift = clockCorrector_.offsetFor(
        m.receiveTimeNs, ClockEstimator::delay(m.receiveTimeNs, latest), clockEstimator_);
    if (shift != 0) {
      for (uint64_t &t : event.sampleTimes) {
        t = shifted(t, shift);
      }
    }
  }
  // Told once per sensor, on a device link, since unasked stays set after the first such batch.
  if (!state.asked && !state.unasked && link_->simulator() == nullptr) {
    state.unasked = true;
    note("batches of " + event.sensorName +
         " that this session did not ask for (another client's, or a stream left on): shown "
         "apart in the summary, not judged");
  }
  ReceivedBatch header;
  header.receiveNs = m.receiveTimeNs;
  // Taken from the raw record, so it needs the same shift as the list of times to agree with it.
  header.firstSampleNs = shifted(record.firstSampleTs, shift);
  header.samplesLen = record.samples_len;
  header.occurrence = occurrence;
  // samples_len comes from the message as it is, so the second bound keeps the loop inside the
  // record's array. Sample 0 is skipped: deltas of 0, 5, 5 leave the flag as it was, while 0, 5, 0
  // clear it.
  for (uint32_t i = 1; i < record.samples_len && i < VRX_MAX_SAMPLES_V01; ++i) {
    header.deltasPositive = header.deltasPositive && record.samples[i].deltaTime > 0;
  }
  ReceivedSamples samples;
  // Borrowed pointers into the reused event and the record; the next batch overwrites the times.
  samples.timesNs = event.sampleTimes.data();
  samples.count = event.sampleTimes.size();
  samples.axes = occurrence ? 0 : event.payload == protocol::PayloadKind::kThreeAxis ? 3 : 1;
  samples.values = occurrence ? nullptr : record.samples;
  state.stream.batch(header, samples);
  emit([&](SessionObserver &o) { o.onBatch(event); });
}

// Creates the state on first use, so a type that was never configured can still receive batches.
// Each state is its own heap object, and the other loops over sensors_ must skip the empty slots.
Engine::SensorState &Engine::sensor(uint8_t type) {
  std::unique_ptr<SensorState> &slot = sensors_[type];
  if (slot) {
    return *slot;
  }
  slot = std::make_unique<SensorState>();
  SensorState &state = *slot;
  state.name = typeName(type);
  const protocol::ForwardedType *forwarded = protocol::findForwardedType(type);
  if (forwarded != nullptr) {
    state.payload = forwarded->payload;
  }
  if (const auto s = simulated(type)) {
    state.onChange = s->onChange;
  } else if (link_->simulator() == nullptr && forwarded != nullptr) {
    // A device does not say; CHRE's byte and occurrence sensors (proximity, motion) report
    // changes only.
    state.onChange = forwarded->payload == protocol::PayloadKind::kByte ||
                     forwarded->payload == protocol::PayloadKind::kOccurrence;
  }
  state.stream.identify(type, state.name,
                        state.onChange ? Reporting::kOnChange : Reporting::kContinuous);
  return state;
}

// Empty in two cases: the link is no simulator, or the simulator has no sensor of this type.
// Callers that must tell them apart check link_->simulator() themselves.
std::optional<SimulatedSensor> Engine::simulated(uint8_t type) const {
  if (const Simulator *sim = link_->simulator()) {
    for (SimulatedSensor &s : sim->sensors()) {
      if (s.type == type) {
        return std::move(s);
      }
    }
  }
  return std::nullopt;
}

const char *toolVersion() { return ORVELT_VERSION; }

// --- Session ------------------------------------------------------------------------------------

Session::Session(std::unique_ptr<HostLink> link)
    : engine_(std::make_unique<Engine>(std::move(link))) {}
// Defaulted here because unique_ptr needs the complete Engine type to destroy it.
Session::~Session() = default;

void Session::addObserver(SessionObserver *observer) { engine_->addObserver(observer); }

// Runs one line and returns true only if its verb succeeded and no failure was counted meanwhile.
// A line without words is told to observers and succeeds.
bool Session::runLine(const std::string &lineText, const std::string &source, int lineNumber) {
  ScriptLine line;
  line.source = source;
  line.number = lineNumber;
  line.text = lineText;
  const LineEvent started{source, lineNumber, lineText};
  engine_->emit([&](SessionObserver &o) { o.onLine(started); });
  engine_->setWhere(line.where());
  std::string why;
  auto words = splitWords(lineText, &why);
  // A line whose verb went through can still have failed: a command without its answer.
  const int failuresBefore = engine_->failures();
  bool ok = true;
  if (!words) {
    engine_->fail(why);
    ok = false;
  } else if (!words->empty()) {
    line.words = std::move(*words);
    ok = dispatch(*engine_, line);
  }
  // Errors and notes that arise between lines, such as from direct calls, are then not blamed on
  // the line just run.
  engine_->setWhere("api");
  return ok && engine_->failures() == failuresBefore;
}

size_t Session::runScript(std::istream &in, const std::string &source) {
  return runLines([&in](std::string *line) { return bool(std::getline(in, *line)); }, source);
}

size_t Session::runScript(ScriptReader &in, const std::string &source) {
  return runLines([&in](std::string *line) { return in.next(line); }, source);
}

size_t Session::runLines(const std::function<bool(std::string *)> &next,
                         const std::string &source) {
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  std::string line;
  int number = 0;
  size_t commands = 0;
  // The stop conditions come before next, so no further line is read after an interrupt or a stop.
  // A failed line does not end the loop by itself.
  while (!interruptRequested() && !engine_->stopped() && next(&line)) {
    // A byte order mark would otherwise become part of the first word. It is cut before the line
    // is split or run, so observers do not see it either.
    if (number == 0 && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
      line.erase(0, kByteOrderMark.size());
    }
    std::string ignored;
    const auto words = splitWords(line, &ignored);
    // A line that cannot be split counts as a command, since runLine reports it as a failure; only
    // lines without words are left out.
    commands += !words || !words->empty() ? 1 : 0;
    runLine(line, source, ++number);
  }
  return commands;
}

bool Session::command(uint32_t messageType) { return engine_->command(messageType); }
bool Session::find(uint32_t sensorType) { return engine_->find(sensorType); }
bool Session::configure(const ConfigureRequest &request) { return engine_->configure(request); }
bool Session::status(const SensorRef &sensor) { return engine_->status(sensor); }
bool Session::release(const SensorRef &sensor) { return engine_->release(sensor); }
// The payload goes out unchanged, but one at least as long as the command record is also read as
// such, so a sensor configured this way is released at the end like the others.
bool Session::raw(uint32_t messageType, const std::vector<uint8_t> &payload) {
  return engine_->send(messageType, payload);
}
bool Session::run(uint64_t durationNs) { return engine_->run(durationNs); }
bool Session::stopped() const { return engine_->stopped(); }
std::optional<ResponseEvent> Session::lastResponse() const { return engine_->last(); }
void Session::reportError(const std::string &where, const std::string &what) {
  engine_->error(where, what);
}
int Session::finish() { return engine_->finish(); }
std::vector<std::string> Session::releaseHeld() { return engine_->releaseHeld(); }
SummaryEvent Session::summary() { return engine_->summary(); }
void Session::setProfile(const Profile &profile) { engine_->setProfile(profile); }
void Session::setStrict(bool strict) { engine_->setStrict(strict); }
const Profile &Session::profile() const { return engine_->profile(); }
std::vector<Verdict> Session::checks(const Profile &profile) const {
  return engine_->checks(profile);
}
std::vector<SensorReport> Session::reports() const { return engine_->reports(); }
int Session::failures() const { return engine_->failures(); }
uint64_t Session::now() const { return engine_->now(); }
HostLink &Session::link() { return engine_->link(); }

// Accepts "auto" or a signed duration; other text gives an empty result and leaves the error
// message to the caller.
std::optional<ClockCorrection> parseClockCorrection(const std::string &text) {
  ClockCorrection c;
  if (text == "auto") {
    c.mode = ClockCorrection::Mode::kAuto;
    return c;
  }
  const auto offset = parseSignedDuration(text);
  if (!offset) {
    return std::nullopt;
  }
  c.mode = ClockCorrection::Mode::kFixed;
  c.offsetNs = *offset;
  return c;
}

void Session::setClockCorrection(const ClockCorrection &correction) {
  engine_->setClockCorrection(correction);
}

ClockFigures Session::clock() const { return engine_->clock(); }

}  // namespace orvelt::session

// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "orvelt_sim/guarded_buffer.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVELT_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature. The test is nested because a compiler
// without that macro could not parse the call within the same condition.
#define ORVELT_SIM_ASAN 1
#endif
#endif
#if ORVELT_SIM_ASAN
#include <sanitizer/asan_interface.h>
#endif
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/transcript_recorder.h"

namespace orvelt::sim {
namespace {

// The runtime that current() hands out. Each Runtime saves the one before it in previous_, so
// nested runtimes form a stack.
Runtime *g_current = nullptr;

//! Bytes after every heap block that must still hold kRedZoneByte when it is freed.
constexpr size_t kRedZone = 16;
constexpr uint8_t kRedZoneByte = 0xA5;

std::string hex(const void *p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

}  // namespace

std::string toString(const Call &call) {
  std::ostringstream out;
  out << call.function << '(';
  for (size_t i = 0; i < call.args.size(); ++i) {
    out << (i ? ", " : "") << call.args[i];
  }
  out << ')';
  return out.str();
}

void MessageRecorder::onMessage(const MessageToHost &message) {
  SentMessage sent;
  sent.type = message.type;
  sent.accepted = message.accepted;
  sent.freeCallback = message.freeCallback;
  // Data is null when the sent block was not readable; the message is still recorded, with empty
  // bytes. The bytes are copied because the block may be freed as soon as the send ends.
  if (message.data != nullptr) {
    sent.bytes.assign(message.data, message.data + message.size);
  }
  messages_.push_back(std::move(sent));
}

std::vector<SentMessage> MessageRecorder::take() {
  std::vector<SentMessage> taken;
  taken.swap(messages_);
  return taken;
}

Runtime::Runtime(SensorTable::Options sensorOptions)
    : sensors_(sensorOptions), previous_(g_current) {
  g_current = this;
}

// The order matters: free callbacks run first, while this runtime is still current and its block
// lists are intact, so the frees they make are handled here. Only then is what remains given back.
// Restoring previous_ is right only if runtimes are destroyed in the reverse order of their
// construction.
Runtime::~Runtime() {
  releaseMessages();
  for (const Block &b : live_) {
    std::free(b.memory);
  }
  for (const Block &b : pool_) {
    // A pooled block was poisoned by heapFree(), and is opened again before it goes back to the
    // real heap.
    unpoison(b);
    std::free(b.memory);
  }
  g_current = previous_;
}

// Live blocks are few (the messages of one event, until they are released) and the latest
// allocated is the likeliest asked for, so the search runs from the back.
Runtime::Block *Runtime::liveBlock(const void *ptr) {
  // The index is tested before it is decremented, so an empty list ends the loop at once and the
  // unsigned i is not used after wrapping.
  for (size_t i = live_.size(); i-- > 0;) {
    if (live_[i].memory == ptr) {
      return &live_[i];
    }
  }
  return nullptr;
}

void Runtime::poison(const Block &b) {
#if ORVELT_SIM_ASAN
  ASAN_POISON_MEMORY_REGION(b.memory, size_t{b.size} + kRedZone);
#else
  (void)b;
#endif
}

void Runtime::unpoison(const Block &b) {
#if ORVELT_SIM_ASAN
  ASAN_UNPOISON_MEMORY_REGION(b.memory, size_t{b.size} + kRedZone);
#else
  (void)b;
#endif
}

Runtime &Runtime::current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "CHRE call made with no simulated runtime in place\n");
    std::abort();
  }
  return *g_current;
}

// Hands one event to the nanoapp, then runs the free callbacks of the messages it sent meanwhile.
// A block sent from handleEvent() therefore stays live until the handler returns, unless
// freeInsideSend is set.
void Runtime::deliver(Nanoapp &app, uint16_t eventType, const void *eventData,
                      uint32_t senderInstanceId) {
  auto *recorder = TranscriptRecorder::active();
  if (recorder) recorder->event(senderInstanceId, eventType, eventData);
  app.handleEvent(senderInstanceId, eventType, eventData);
  if (recorder) recorder->actionReturned();
  releaseMessages();
}

// Payload and event are copied into guarded buffers that die when this returns, so the nanoapp may
// read them only while it handles the event. A null payload gives a null message but keeps the
// size passed in.
void Runtime::sendFromHost(Nanoapp &app, uint32_t messageType, const void *payload, uint32_t size,
                           uint16_t hostEndpoint) {
  std::unique_ptr<GuardedBuffer> copy;
  const void *message = nullptr;
  if (payload != nullptr) {
    // 8-byte aligned like a runtime heap block, so up to 7 bytes short of the guard page.
    copy = std::make_unique<GuardedBuffer>(size, 8);
    std::memcpy(copy->data(), payload, size);
    message = copy->data();
  }
  GuardedBuffer event(sizeof(chreMessageFromHostData), alignof(chreMessageFromHostData));
  chreMessageFromHostData data{};
  data.messageType = messageType;
  data.messageSize = size;
  data.message = message;
  data.hostEndpoint = hostEndpoint;
  std::memcpy(event.data(), &data, sizeof(data));
  deliver(app, CHRE_EVENT_MESSAGE_FROM_HOST, event.data());
  // Sensor events already due at the present time, such as any the message's handling brought
  // about, are delivered without waiting for advance().
  deliverDue(app, now());
}

void Runtime::advance(Nanoapp &app, uint64_t duration) {
  // The sum stops at the largest time instead of wrapping: 5 ns before UINT64_MAX, a duration of
  // 10 is cut to 5.
  const uint64_t end = now() + std::min(duration, UINT64_MAX - now());
  deliverDue(app, end);
  sensors_.finishAt(end);
}

void Runtime::deliverDue(Nanoapp &app, uint64_t end) {
  while (const std::optional<DueEvent> event = sensors_.nextDue(end)) {
    if (observer_) {
      observer_(*event);
    }
    // The data of a built event lies in a buffer the sensor table reuses, so each event is
    // delivered before the next is asked for.
    deliver(app, event->eventType, event->data);
  }
}

size_t Runtime::unload(Nanoapp &app) {
  if (app.started()) {
    app.end();
  }
  releaseMessages();
  if (settings_.requestsOutliveUnload) {
    return sensors_.orphanRequests();
  }
  // The requests are the framework's to drop, not calls of the nanoapp: none is logged. One
  // nanoapp runs at a time, so every sensor enabled is one of its requests.
  std::vector<uint32_t> enabled;
  // The handles are gathered first because configure() changes the very fields tested here; their
  // number is also the result.
  for (const Sensor &sensor : sensors_) {
    if (sensor.status.enabled || sensor.sampling.active) {
      enabled.push_back(sensor.handle);
    }
  }
  for (const uint32_t handle : enabled) {
    sensors_.configure(handle, CHRE_SENSOR_CONFIGURE_MODE_DONE, CHRE_SENSOR_INTERVAL_DEFAULT,
                       CHRE_SENSOR_LATENCY_DEFAULT);
  }
  // Events still due now are taken and thrown away, since the nanoapp has ended and must not
  // receive them.
  while (sensors_.nextDue(now())) {
  }
  return enabled.size();
}

void Runtime::idle(uint64_t duration) {
  const uint64_t end = now() + std::min(duration, UINT64_MAX - now());
  // Unlike advance(), time passes here with no nanoapp: due events are dropped, and the observer
  // does not see them.
  while (sensors_.nextDue(end)) {
  }
  sensors_.finishAt(end);
}

void Runtime::releaseMessages() {
  // Those pending now; a message sent from a free callback waits for the next release. The two
  // lists keep their storage from event to event.
  releasing_.swap(pending_);
  // A callback that sends again appends to pending_, so the list walked here does not change under
  // the loop.
  for (const Pending &p : releasing_) {
    release(p);
  }
  releasing_.clear();
}

void Runtime::release(const Pending &pending) {
  if (pending.freeCallback != nullptr) {
    auto *recorder = TranscriptRecorder::active();
    if (recorder) recorder->release(pending.block);
    pending.freeCallback(pending.block, pending.size);
    if (recorder) recorder->actionReturned();
  }
  // Looked up only after the callback, which may have reordered live_. A block still there was not
  // freed: clearing sent lets it be sent again without a "sent twice" error, and problems() will
  // list it as leaked while it stays live.
  if (Block *b = liveBlock(pending.block)) {
    b->sent = false;
    errors_.push_back("block " + hex(pending.block) + " not freed by its free callback");
  }
}

void *Runtime::heapAlloc(uint32_t bytes) {
  ++allocationCount_;
  // The count moves only while a fault is set, and starts at 1 for the first allocation after it
  // was set.
  const bool refuse = refuse_ && refuse_(++allocationsSinceFault_);
  if (refuse) {
    ++refusedCount_;
    log(CallId::kHeapAlloc, {bytes, 0});
    return nullptr;
  }
  // A freed block of the size is taken again (a long session sends millions of messages of two
  // sizes); the heap is asked only for more.
  Block block{nullptr, bytes, false};
  // Only an exact size matches, so the red zone keeps its place right after the block. The last
  // pool entry fills the gap, and the block is unpoisoned before the fills below write to it.
  for (size_t i = pool_.size(); i-- > 0;) {
    if (pool_[i].size == bytes) {
      block = pool_[i];
      pool_[i] = pool_.back();
      pool_.pop_back();
      unpoison(block);
      break;
    }
  }
  if (block.memory == nullptr) {
    // Widened before adding: in 32 bits, 4294967295 + 16 would wrap to 15.
    block.memory = static_cast<uint8_t *>(std::malloc(size_t{bytes} + kRedZone));
  }
  if (block.memory == nullptr) {
    ++refusedCount_;
    log(CallId::kHeapAlloc, {bytes, 0});
    return nullptr;
  }
  std::memset(block.memory, 0xCD, bytes);  // stale garbage, as a real heap hands out
  std::memset(block.memory + bytes, kRedZoneByte, kRedZone);
  live_.push_back(block);
  log(CallId::kHeapAlloc, {bytes, 1});
  return block.memory;
}

void Runtime::heapFree(void *ptr) {
  log(CallId::kHeapFree, {});
  Block *b = liveBlock(ptr);
  if (b == nullptr) {
    // A block is in live_ or in pool_, not both, so finding the address in the pool means it was
    // freed and not handed out since.
    const bool freed =
        std::any_of(pool_.begin(), pool_.end(), [ptr](const Block &p) { return p.memory == ptr; });
    errors_.push_back((freed ? "double free of " : "free of unknown block ") + hex(ptr));
    return;
  }
  // The red zone as words: every one all kRedZoneByte.
  static_assert(kRedZone % sizeof(uint64_t) == 0, "a red zone of whole words");
  constexpr uint64_t kRedZoneWord = 0x0101010101010101u * kRedZoneByte;
  uint64_t differs = 0;
  for (size_t i = 0; i < kRedZone; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, b->memory + b->size + i, sizeof(word));
    // Any changed byte leaves a bit set: 0x00 in place of 0xA5 leaves 0xA5. The word is copied
    // with memcpy because the zone starts at b->size, which need not be aligned.
    differs |= word ^ kRedZoneWord;
  }
  if (differs != 0) {
    errors_.push_back("write past the end of block " + hex(ptr));
  }
  // Kept for reuse, and so that a second free of it is told from a free of a stranger; under
  // AddressSanitizer a use after the free is caught all the same.
  Block freed = *b;
  // The copy is made before the last live block overwrites this slot; b must not be used as the
  // freed block afterwards.
  freed.sent = false;
  *b = live_.back();
  live_.pop_back();
  poison(freed);
  pool_.push_back(freed);
}

void Runtime::refuseAllocations(Fault which) {
  refuse_ = std::move(which);
  allocationsSinceFault_ = 0;
}

void Runtime::refuseAllocation(size_t nth) {
  // Refuses a single allocation, counted from this call: with 3, two succeed, the third is refused
  // and later ones succeed again. 0 removes the fault.
  refuseAllocations(nth == 0 ? Fault{} : [nth](size_t n) { return n == nth; });
}

void Runtime::refuseAllAllocations(bool refuse) {
  refuseAllocations(refuse ? [](size_t) { return true; } : Fault{});
}

// Checks the block, logs the call, shows the message to the sink and arranges its release. A
// refused message is released through its callback like an accepted one, so the caller must not
// free the block itself in either case.
bool Runtime::sendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                                chreMessageFreeFunction *freeCallback) {
  bool accepted = !(failSend_ && failSend_(++sendsSinceFault_));
  Block *block = liveBlock(message);
  // Example: 12 bytes sent from a block of 8 are not readable; the error is recorded and the sink
  // gets the size with null data.
  const bool readable = block != nullptr && block->size >= messageSize;
  if (block == nullptr) {
    errors_.push_back("sent block " + hex(message) + " is not a live heap block");
    accepted = false;
  } else if (!readable) {
    errors_.push_back("sent " + std::to_string(messageSize) + " bytes from a block of " +
                      std::to_string(block->size));
    accepted = false;
  } else if (block->sent) {
    errors_.push_back("block " + hex(message) + " sent twice");
    accepted = false;
  } else {
    // Set even when a fault or the size limit refuses the message, because its release is still to
    // come and a second send would release the block twice.
    block->sent = true;
  }
  if (messageSize > settings_.maxMessageSize) {
    accepted = false;
  }
  if (freeCallback == nullptr) {
    errors_.push_back("message sent without a free callback");
  }
  log(CallId::kSendMessageToHost, {messageSize, messageType, accepted});
  MessageToHost sent;
  sent.type = messageType;
  sent.size = messageSize;
  sent.accepted = accepted;
  sent.freeCallback = freeCallback;
  if (readable) {
    sent.data = static_cast<const uint8_t *>(message);
  }
  sink_->onMessage(sent);
  const Pending pending{message, messageSize, freeCallback};
  // With this setting the block is normally gone before the caller sees the result, which exposes
  // a nanoapp that touches it after sending.
  if (settings_.freeInsideSend) {
    release(pending);
  } else {
    pending_.push_back(pending);
  }
  return accepted;
}

void Runtime::failSends(Fault which) {
  failSend_ = std::move(which);
  sendsSinceFault_ = 0;
}

void Runtime::failSend(size_t nth) {
  failSends(nth == 0 ? Fault{} : [nth](size_t n) { return n == nth; });
}

bool Runtime::findDefault(uint8_t sensorType, uint32_t *handle) {
  const Sensor *s = sensors_.findDefault(sensorType);
  log(CallId::kSensorFindDefault, {sensorType, s != nullptr});
  // On failure the handle is left as it was, unless handleOnFailedFind is 0 or more and is written
  // in its place.
  if (s != nullptr) {
    *handle = s->handle;
  } else if (settings_.handleOnFailedFind >= 0) {
    *handle = static_cast<uint32_t>(settings_.handleOnFailedFind);
  }
  return s != nullptr;
}

bool Runtime::getSensorInfo(uint32_t handle, chreSensorInfo *info) {
  const bool result = sensors_.describe(handle, info);
  log(CallId::kGetSensorInfo, {handle, result});
  return result;
}

bool Runtime::getSamplingStatus(uint32_t handle, chreSensorSamplingStatus *status) {
  const bool result = sensors_.samplingStatus(handle, status);
  log(CallId::kGetSensorSamplingStatus, {handle, result});
  return result;
}

bool Runtime::configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency) {
  const bool result = sensors_.configure(handle, mode, interval, latency);
  // The cast keeps a negative mode to 32 bits in the log: -1 appears as 4294967295, not as a
  // 64-bit value.
  log(CallId::kSensorConfigure, {handle, static_cast<uint32_t>(mode), interval, latency, result});
  return result;
}

const char *callName(CallId id) {
  static constexpr const char *kNames[] = {
      "chreHeapAlloc",         "chreHeapFree",      "chreSendMessageToHost",
      "chreSensorFindDefault", "chreGetSensorInfo", "chreGetSensorSamplingStatus",
      "chreSensorConfigure",
  };
  // Catches a missing name, not a wrong order: names must follow the order of CallId, with
  // kSensorConfigure last.
  static_assert(std::size(kNames) == static_cast<size_t>(CallId::kSensorConfigure) + 1,
                "a name for every call");
  return kNames[static_cast<size_t>(id)];
}

void Runtime::record(CallId id, std::initializer_list<uint64_t> args) {
  Call call{callName(id), args};
  // The sink gets sensor calls even when logging is off, and must come first, since the call is
  // moved into the log below.
  if (isSensorCall(id) && sensorCallSink_) {
    sensorCallSink_(call, now());
  }
  if (settings_.logCalls) {
    calls_.push_back(std::move(call));
  }
}

// Reads without clearing, so it can be asked repeatedly. A message awaiting release is reported
// twice, as pending and through its live block as leaked, so ask after messages are released.
std::vector<std::string> Runtime::problems() const {
  std::vector<std::string> all = errors_;
  for (const Block &b : live_) {
    all.push_back("leaked block " + hex(b.memory) + " of " + std::to_string(b.size) + " bytes");
  }
  if (!pending_.empty()) {
    all.push_back(std::to_string(pending_.size()) + " message(s) not yet released");
  }
  return all;
}

}  // namespace orvelt::sim

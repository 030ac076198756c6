// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "orvelt_sim/guarded_buffer.h"
#include "orvelt_sim/nanoapp.h"
#include "orvelt_sim/transcript_recorder.h"

namespace orvelt::sim {
namespace {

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

void MessageRecorder::onMessage(const HostMessage &message) {
  SentMessage sent;
  sent.type = message.type;
  sent.accepted = message.accepted;
  sent.freeCallback = message.freeCallback;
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

Runtime::~Runtime() {
  releaseMessages();
  for (auto &[block, size] : live_) {
    std::free(block);
  }
  g_current = previous_;
}

Runtime &Runtime::current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "CHRE call made with no simulated runtime in place\n");
    std::abort();
  }
  return *g_current;
}

void Runtime::deliver(Nanoapp &app, uint16_t eventType, const void *eventData,
                      uint32_t senderInstanceId) {
  auto *recorder = TranscriptRecorder::active();
  if (recorder) recorder->event(senderInstanceId, eventType, eventData);
  app.handleEvent(senderInstanceId, eventType, eventData);
  if (recorder) recorder->actionReturned();
  releaseMessages();
}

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
  deliverDue(app, now());
}

void Runtime::advance(Nanoapp &app, uint64_t duration) {
  const uint64_t end = now() + std::min(duration, UINT64_MAX - now());
  deliverDue(app, end);
  sensors_.finishAt(end);
}

void Runtime::deliverDue(Nanoapp &app, uint64_t end) {
  while (const std::optional<DueEvent> event = sensors_.nextDue(end)) {
    if (observer_) {
      observer_(*event);
    }
    deliver(app, event->eventType, event->data);
  }
}

void Runtime::releaseMessages() {
  std::vector<Pending> pending;
  pending.swap(pending_);
  for (const Pending &p : pending) {
    release(p);
  }
}

void Runtime::release(const Pending &pending) {
  if (pending.freeCallback != nullptr) {
    auto *recorder = TranscriptRecorder::active();
    if (recorder) recorder->release(pending.block);
    pending.freeCallback(pending.block, pending.size);
    if (recorder) recorder->actionReturned();
  }
  sentBlocks_.erase(pending.block);
  if (live_.count(pending.block) != 0) {
    errors_.push_back("block " + hex(pending.block) + " not freed by its free callback");
  }
}

void *Runtime::heapAlloc(uint32_t bytes) {
  ++allocationCount_;
  const bool refuse = refuse_ && refuse_(++allocationsSinceFault_);
  if (refuse) {
    ++refusedCount_;
    log("chreHeapAlloc", {bytes, 0});
    return nullptr;
  }
  auto *block = static_cast<uint8_t *>(std::malloc(size_t{bytes} + kRedZone));
  if (block == nullptr) {
    ++refusedCount_;
    log("chreHeapAlloc", {bytes, 0});
    return nullptr;
  }
  std::memset(block, 0xCD, bytes);  // stale garbage, as a real heap hands out
  std::memset(block + bytes, kRedZoneByte, kRedZone);
  live_[block] = bytes;
  freed_.erase(block);
  log("chreHeapAlloc", {bytes, 1});
  return block;
}

void Runtime::heapFree(void *ptr) {
  log("chreHeapFree", {});
  auto it = live_.find(ptr);
  if (it == live_.end()) {
    errors_.push_back((freed_.count(ptr) ? "double free of " : "free of unknown block ") +
                      hex(ptr));
    return;
  }
  const auto *zone = static_cast<const uint8_t *>(ptr) + it->second;
  for (size_t i = 0; i < kRedZone; ++i) {
    if (zone[i] != kRedZoneByte) {
      errors_.push_back("write past the end of block " + hex(ptr));
      break;
    }
  }
  live_.erase(it);
  freed_.insert(ptr);
  std::free(ptr);
}

void Runtime::refuseAllocations(Fault which) {
  refuse_ = std::move(which);
  allocationsSinceFault_ = 0;
}

void Runtime::refuseAllocation(size_t nth) {
  refuseAllocations(nth == 0 ? Fault{} : [nth](size_t n) { return n == nth; });
}

void Runtime::refuseAllAllocations(bool refuse) {
  refuseAllocations(refuse ? [](size_t) { return true; } : Fault{});
}

bool Runtime::sendMessageToHost(void *message, uint32_t messageSize, uint32_t messageType,
                                chreMessageFreeFunction *freeCallback) {
  bool accepted = !(failSend_ && failSend_(++sendsSinceFault_));
  auto it = live_.find(message);
  if (it == live_.end()) {
    errors_.push_back("sent block " + hex(message) + " is not a live heap block");
    accepted = false;
  } else if (it->second < messageSize) {
    errors_.push_back("sent " + std::to_string(messageSize) + " bytes from a block of " +
                      std::to_string(it->second));
    accepted = false;
  } else if (!sentBlocks_.insert(message).second) {
    errors_.push_back("block " + hex(message) + " sent twice");
    accepted = false;
  }
  if (messageSize > settings_.maxMessageSize) {
    accepted = false;
  }
  if (freeCallback == nullptr) {
    errors_.push_back("message sent without a free callback");
  }
  log("chreSendMessageToHost", {messageSize, messageType, accepted});
  HostMessage sent;
  sent.type = messageType;
  sent.size = messageSize;
  sent.accepted = accepted;
  sent.freeCallback = freeCallback;
  if (it != live_.end() && it->second >= messageSize) {
    sent.data = static_cast<const uint8_t *>(message);
  }
  sink_->onMessage(sent);
  const Pending pending{message, messageSize, freeCallback};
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
  log("chreSensorFindDefault", {sensorType, s != nullptr});
  if (s != nullptr) {
    *handle = s->handle;
  } else if (settings_.handleOnFailedFind >= 0) {
    *handle = static_cast<uint32_t>(settings_.handleOnFailedFind);
  }
  return s != nullptr;
}

bool Runtime::getSensorInfo(uint32_t handle, chreSensorInfo *info) {
  const bool result = sensors_.describe(handle, info);
  log("chreGetSensorInfo", {handle, result});
  return result;
}

bool Runtime::getSamplingStatus(uint32_t handle, chreSensorSamplingStatus *status) {
  const bool result = sensors_.samplingStatus(handle, status);
  log("chreGetSensorSamplingStatus", {handle, result});
  return result;
}

bool Runtime::configure(uint32_t handle, int32_t mode, uint64_t interval, uint64_t latency) {
  const bool result = sensors_.configure(handle, mode, interval, latency);
  log("chreSensorConfigure", {handle, static_cast<uint32_t>(mode), interval, latency, result});
  return result;
}

void Runtime::log(std::string function, std::vector<uint64_t> args) {
  if (settings_.logCalls) {
    calls_.push_back({std::move(function), std::move(args)});
  }
}

std::vector<std::string> Runtime::problems() const {
  std::vector<std::string> all = errors_;
  for (const auto &[block, size] : live_) {
    all.push_back("leaked block " + hex(block) + " of " + std::to_string(size) + " bytes");
  }
  if (!pending_.empty()) {
    all.push_back(std::to_string(pending_.size()) + " message(s) not yet released");
  }
  return all;
}

}  // namespace orvelt::sim

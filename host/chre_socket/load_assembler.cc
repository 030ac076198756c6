// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/load_assembler.h"

#include <utility>

namespace orvelt::chre_socket {
namespace {

using Kind = LoadAssembler::Outcome::Kind;

std::string bytes(size_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

LoadAssembler::LoadAssembler(size_t maxSize, Clock::duration idleLimit)
    : maxSize_(maxSize), idleLimit_(idleLimit) {}

LoadAssembler::Outcome LoadAssembler::refuse(std::string why, uint64_t appId) {
  Outcome outcome;
  outcome.kind = Kind::kRefused;
  outcome.why = std::move(why);
  outcome.appId = appId;
  return outcome;
}

// Reads open_ without checking it, so call it only while a transaction is open and before any
// reset().
std::string LoadAssembler::describeOpen() const {
  return "transaction " + std::to_string(open_->transactionId) + " of client " +
         std::to_string(open_->clientId);
}

// Idle expiry is checked only here, when some fragment arrives; no timer ends a transaction, so
// open() can stay true past the limit. A refusal of another client or transaction leaves the open
// one as it was.
LoadAssembler::Outcome LoadAssembler::add(uint16_t clientId, LoadNanoappRequest fragment,
                                          Clock::time_point now) {
  std::string note;
  // Applies to the owner too: its fragment 3 arriving after the limit finds nothing open and is
  // refused below. A gap of exactly idleLimit_ still counts as in time.
  if (open_ && now - open_->lastFragment > idleLimit_) {
    note = describeOpen() + " abandoned: no fragment for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idleLimit_).count()) +
           " s";
    open_.reset();
  }
  // Both ids must match, since two clients may pick the same transaction number.
  const bool ours =
      open_ && open_->clientId == clientId && open_->transactionId == fragment.transactionId;
  Outcome outcome;
  if (open_ && !ours) {
    outcome = refuse(describeOpen() + " is still open: one load at a time", fragment.appId);
  } else if (ours) {
    outcome = append(fragment, now);
  } else if (fragment.fragmentId > 1) {
    // No app id is passed, as only the first fragment carries one; the outcome reports 0.
    outcome = refuse("fragment " + std::to_string(fragment.fragmentId) +
                     " of a transaction that is not open (fragment 1 opens one)");
  } else {
    outcome = start(clientId, fragment, now);
  }
  if (!note.empty()) {
    outcome.note = note + (outcome.note.empty() ? "" : "; " + outcome.note);
  }
  return outcome;
}

LoadAssembler::Outcome LoadAssembler::start(uint16_t clientId, LoadNanoappRequest &fragment,
                                            Clock::time_point now) {
  const size_t size = fragment.binary.size();
  const bool whole = fragment.fragmentId == 0;
  if (size == 0) {
    return refuse("the fragment carries no bytes", fragment.appId);
  }
  size_t total = fragment.totalAppSize;
  if (whole && total == 0) {
    total = size;  // an older client may leave the total out of a binary sent whole
  }
  if (total == 0) {
    return refuse("fragment 1 gives no total size", fragment.appId);
  }
  if (total > maxSize_) {
    return refuse("a binary of " + bytes(total) + " is over the limit of " + bytes(maxSize_),
                  fragment.appId);
  }
  if (whole && size != total) {
    return refuse(
        "a binary sent whole of " + bytes(size) + ", but its total size says " + bytes(total),
        fragment.appId);
  }
  if (size > total) {
    return refuse("fragment 1 of " + bytes(size) + " is over the total of " + bytes(total),
                  fragment.appId);
  }
  NanoappBinary binary{fragment.appId, fragment.appVersion, fragment.targetApiVersion,
                       std::move(fragment.binary)};
  // A binary sent whole always ends here, so open_ is set only for fragment 1 of a longer load,
  // with fewer bytes than its total.
  if (size == total) {
    Outcome outcome;
    outcome.kind = Kind::kComplete;
    outcome.appId = binary.appId;
    outcome.binary = std::move(binary);
    return outcome;
  }
  // The total has passed the maxSize_ check by now, which bounds this allocation.
  binary.bytes.reserve(total);
  // Fragment 1 is already stored, so 2 is next. The total came from a 32-bit field on this path,
  // so the cast loses nothing.
  open_ = Transaction{clientId, fragment.transactionId, 2, static_cast<uint32_t>(total),
                      now,      std::move(binary)};
  Outcome outcome;
  outcome.kind = Kind::kAccepted;
  outcome.appId = open_->binary.appId;
  return outcome;
}

LoadAssembler::Outcome LoadAssembler::append(LoadNanoappRequest &fragment, Clock::time_point now) {
  Transaction &t = *open_;
  const uint64_t appId = t.binary.appId;
  // Stays below t.totalSize while a transaction is open, so the subtraction below cannot wrap.
  // With a total of 70000 and fragments of 30720, 61440 bytes are held after fragment 2 and
  // fragment 3 may bring at most 8560.
  const size_t have = t.binary.bytes.size();
  std::string why;
  if (fragment.fragmentId != t.nextFragment) {
    why = "fragment " + std::to_string(fragment.fragmentId) +
          (fragment.fragmentId < t.nextFragment ? " repeated" : " out of order") + ": fragment " +
          std::to_string(t.nextFragment) + " was next";
  } else if (fragment.binary.empty()) {
    why = "fragment " + std::to_string(fragment.fragmentId) + " carries no bytes";
  } else if (fragment.binary.size() > t.totalSize - have) {
    why = "fragment " + std::to_string(fragment.fragmentId) + " takes the binary to " +
          bytes(have + fragment.binary.size()) + ", over its total of " + bytes(t.totalSize);
  }
  if (!why.empty()) {
    Outcome outcome = refuse(why, appId);
    // Must come before the reset, which destroys what describeOpen() reads and what t refers to.
    outcome.note = describeOpen() + " ended";
    open_.reset();
    return outcome;
  }
  t.binary.bytes.insert(t.binary.bytes.end(), fragment.binary.begin(), fragment.binary.end());
  t.lastFragment = now;
  ++t.nextFragment;
  Outcome outcome;
  outcome.appId = appId;
  if (t.binary.bytes.size() < t.totalSize) {
    outcome.kind = Kind::kAccepted;
    return outcome;
  }
  // Reaching the total is what completes a load; no fragment is marked as last. The bytes are
  // moved out before reset() destroys them.
  outcome.kind = Kind::kComplete;
  outcome.binary = std::move(t.binary);
  open_.reset();
  return outcome;
}

// Client ids are given out again, so a transaction left behind could be taken up by a later client
// with the same id, and would block other loads until the idle limit.
void LoadAssembler::forget(uint16_t clientId) {
  if (open_ && open_->clientId == clientId) {
    open_.reset();
  }
}

}  // namespace orvelt::chre_socket

// Copyright 2026 The ORVELT Authors.
//
// The daemon's side of a nanoapp load: fragments put together into one binary. One transaction
// is open at a time; its fragments come in order from the client that opened it, each right
// after the answer to the one before, and their bytes add up to the total the first announced,
// within a size limit. Anything else is refused with the reason, for the log line.
#ifndef ORVELT_CHRE_SOCKET_LOAD_ASSEMBLER_H_
#define ORVELT_CHRE_SOCKET_LOAD_ASSEMBLER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvelt_chre_socket/wire.h"

namespace orvelt::chre_socket {

//! A nanoapp binary whose fragments have all come, with what the request says of it.
struct NanoappBinary {
  uint64_t appId = 0;
  uint32_t appVersion = 0;
  uint32_t targetApiVersion = 0;
  std::vector<uint8_t> bytes;
};

class LoadAssembler {
 public:
  using Clock = std::chrono::steady_clock;

  //! maxSize: the largest binary taken. idleLimit: a transaction without a fragment for that
  //! long no longer keeps another from opening.
  LoadAssembler(size_t maxSize, Clock::duration idleLimit);

  struct Outcome {
    enum class Kind {
      kRefused,   //!< answered success false; why says why
      kAccepted,  //!< a fragment taken, more to come
      kComplete,  //!< the last fragment: binary holds the whole
    };
    Kind kind = Kind::kRefused;
    std::string why;
    //! The app id the transaction is for (later fragments do not repeat it); 0 when unknown.
    uint64_t appId = 0;
    //! What happened to a transaction that the fragment displaced or ended, for the log.
    std::string note;
    NanoappBinary binary;
  };

  //! Takes one fragment from a client. A refused fragment of the open transaction ends it.
  Outcome add(uint16_t clientId, LoadNanoappRequest fragment, Clock::time_point now);
  //! The client went: its transaction, if open, ends.
  void forget(uint16_t clientId);
  bool open() const { return open_.has_value(); }
  size_t maxSize() const { return maxSize_; }

 private:
  struct Transaction {
    uint16_t clientId;
    uint32_t transactionId;
    uint32_t nextFragment;
    uint32_t totalSize;
    Clock::time_point lastFragment;
    NanoappBinary binary;
  };
  Outcome refuse(std::string why, uint64_t appId = 0);
  Outcome start(uint16_t clientId, LoadNanoappRequest &fragment, Clock::time_point now);
  Outcome append(LoadNanoappRequest &fragment, Clock::time_point now);
  std::string describeOpen() const;

  size_t maxSize_;
  Clock::duration idleLimit_;
  std::optional<Transaction> open_;
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_LOAD_ASSEMBLER_H_

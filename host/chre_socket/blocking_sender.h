// Copyright 2026 The ORVELT Authors.
//
// The server's delivery as the platform's daemon does it: the hub's messages wait in a queue of
// a few slots, and one thread takes each in turn and writes it to every client it is for, in
// the order they connected, with a blocking send. A client that stops reading holds that
// thread, so everyone waits, the queue fills and the hub's sends fail: what the daemon does to
// a phone whose host tool leaves a connection unread.
#ifndef ORVELT_CHRE_SOCKET_BLOCKING_SENDER_H_
#define ORVELT_CHRE_SOCKET_BLOCKING_SENDER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelt::chre_socket {

class BlockingSender {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  //! Starts the sending thread; slots is the queue's size.
  explicit BlockingSender(size_t slots);
  //! Stops the thread, even one blocked on a client, and drops what is queued.
  ~BlockingSender();
  BlockingSender(const BlockingSender &) = delete;
  BlockingSender &operator=(const BlockingSender &) = delete;

  //! False when the queue is full: the message is not sent.
  bool push(Bytes packet, uint16_t clientId);
  //! Every slot taken.
  bool full() const;
  //! A client to send to from the next message on; the socket is duplicated, the caller's
  //! stays its own.
  void add(uint16_t clientId, int fd);
  //! Shuts the client's socket down (a send blocked on it returns) and sends it nothing more.
  void remove(uint16_t clientId);
  //! Packets written to clients so far.
  uint64_t sent() const { return sent_; }

 private:
  struct Socket;
  struct Item {
    Bytes packet;
    uint16_t clientId;  // 0: every client
  };
  void run();
  //! Writes the whole packet, waiting for room as long as it takes; false when the socket
  //! failed or the sender stops.
  bool sendBlocking(int fd, const std::vector<uint8_t> &packet);

  const size_t slots_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  std::vector<std::pair<uint16_t, std::shared_ptr<Socket>>> clients_;  // in connection order
  bool stop_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_BLOCKING_SENDER_H_

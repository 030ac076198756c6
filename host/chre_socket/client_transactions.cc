// Copyright 2026 The ORVELT Authors.
//
// A client's load and unload transactions: each request, or fragment, answered before the next
// is sent, as the daemon expects.
#include <algorithm>

#include "orvelt_chre_socket/client.h"

namespace orvelt::chre_socket {
// An answer counts only if type, transaction and fragment all match. Anything else, such as a late
// answer to a request that had timed out, is set aside for receive() and not mistaken for this
// one.
bool Client::awaitTransaction(MessageType answer, uint32_t transaction, uint32_t fragment,
                              std::chrono::milliseconds timeout, TransactionResponse *response,
                              std::string *error) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Packet received;
    switch (read(deadline, &received)) {
      case Status::kPacket:
        if (received.type == answer) {
          const auto &r = std::get<TransactionResponse>(received.message);
          if (r.transactionId == transaction && r.fragmentId == fragment) {
            *response = r;
            return true;
          }
        }
        setAside_.push_back(std::move(received));
        break;
      case Status::kTimeout:
        *error = "no answer within " + std::to_string(timeout.count()) + " ms";
        return false;
      case Status::kClosed:
        *error = "the daemon closed the connection before the answer came";
        return false;
    }
  }
}

bool Client::loadNanoapp(const nanoapp_image::NanoappImage &file, size_t fragmentSize,
                         std::chrono::milliseconds timeout, std::string *error) {
  if (fragmentSize == 0 || fragmentSize > kMaxFragmentSize) {
    *error = "a fragment size of " + std::to_string(fragmentSize) + " bytes; it must be 1 to " +
             std::to_string(kMaxFragmentSize);
    return false;
  }
  if (file.bytes.empty() || file.bytes.size() > UINT32_MAX) {
    *error = "a binary of " + std::to_string(file.bytes.size()) + " bytes cannot be sent";
    return false;
  }
  const uint32_t transaction = nextTransaction_++;
  const size_t total = file.bytes.size();
  const size_t count = (total + fragmentSize - 1) / fragmentSize;
  for (size_t i = 0; i < count; ++i) {
    LoadNanoappRequest request;
    request.transactionId = transaction;
    request.fragmentId = static_cast<uint32_t>(i + 1);
    if (i == 0) {
      request.appId = file.appId;
      request.appVersion = file.appVersion;
      request.targetApiVersion = file.targetApiVersion;
      request.totalAppSize = static_cast<uint32_t>(total);
    }
    const size_t from = i * fragmentSize;
    const size_t to = std::min(total, from + fragmentSize);
    request.binary.assign(file.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          file.bytes.begin() + static_cast<std::ptrdiff_t>(to));
    const std::string which = "fragment " + std::to_string(i + 1) + " of " + std::to_string(count) +
                              " (bytes " + std::to_string(from) + " to " + std::to_string(to) + ")";
    if (!send(encodeLoadNanoappRequest(request), error)) {
      *error = which + ": " + *error;
      return false;
    }
    TransactionResponse response;
    if (!awaitTransaction(MessageType::kLoadNanoappResponse, transaction, request.fragmentId,
                          timeout, &response, error)) {
      *error = which + ": " + *error;
      return false;
    }
    if (!response.success) {
      *error = "the hub refused " + which + " of the load of " + hex64(file.appId) +
               " (its log says why)";
      return false;
    }
  }
  return true;
}

bool Client::unloadNanoapp(uint64_t appId, std::chrono::milliseconds timeout, std::string *error) {
  const uint32_t transaction = nextTransaction_++;
  if (!send(encodeUnloadNanoappRequest({transaction, appId, false}), error)) {
    return false;
  }
  TransactionResponse response;
  // An unload is a single request without fragments, so its answer is awaited with fragment id 0,
  // which no load fragment uses.
  if (!awaitTransaction(MessageType::kUnloadNanoappResponse, transaction, 0, timeout, &response,
                        error)) {
    return false;
  }
  if (!response.success) {
    *error = "the hub refused to unload " + hex64(appId) + " (its log says why)";
    return false;
  }
  return true;
}

}  // namespace orvelt::chre_socket

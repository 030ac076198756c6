// Copyright 2026 The ORVELT Authors.
//
// The server's load and unload transactions: fragments go to the assembler, a whole binary to
// the hub, and every fragment gets its answer. Refusals are logged with their reason; a
// server without allowLoad refuses every request at once.

#include "orvelt_chre_socket/server.h"

namespace orvelt::chre_socket {
namespace {

// Answers load and unload requests through the client's own queue, after the assembler or the hub
// has decided. A load request passes through loads_ one fragment at a time, and the hub is called
// only when the outcome is a complete binary; an unload goes to the hub directly. This text is the
// reason logged when options_.allowLoad is off; the client itself gets only a failure.
constexpr const char kNotAllowed[] = "this hub runs its built-in nanoapps only";

}  // namespace

void Server::handleLoad(Client &client, uint16_t clientId, LoadNanoappRequest request) {
  // These are copied out first because the request is moved into the assembler below, while the
  // log lines and the answer still need them.
  const uint32_t transaction = request.transactionId;
  const uint32_t fragment = request.fragmentId;
  const size_t size = request.binary.size();
  // Takes the app id as an argument: request.appId serves before the move, outcome.appId after it.
  auto what = [&](uint64_t appId) {
    return "client " + std::to_string(clientId) + ": load of nanoapp " + hex64(appId) +
           " (transaction " + std::to_string(transaction) + ", fragment " +
           std::to_string(fragment) + ")";
  };
  auto answer = [&](bool success) {
    reply(client, encodeLoadNanoappResponse({transaction, success, fragment}, clientId));
  };
  if (!options_.allowLoad) {
    log(what(request.appId) + " refused: " + kNotAllowed);
    answer(false);
    return;
  }
  const uint32_t total = request.totalAppSize;
  LoadAssembler::Outcome outcome =
      loads_.add(clientId, std::move(request), LoadAssembler::Clock::now());
  if (!outcome.note.empty()) {
    log(outcome.note);
  }
  switch (outcome.kind) {
    case LoadAssembler::Outcome::Kind::kRefused:
      log(what(outcome.appId) + " refused: " + outcome.why);
      answer(false);
      return;
    case LoadAssembler::Outcome::Kind::kAccepted:
      // Logged for the first fragment only, so a long load does not fill the log. A load that is
      // complete in one fragment skips this line and goes straight to kComplete.
      if (fragment == 1) {
        log(what(outcome.appId) + " opened: " + std::to_string(total) + " bytes, " +
            std::to_string(size) + " in this fragment");
      }
      answer(true);
      return;
    case LoadAssembler::Outcome::Kind::kComplete: {
      std::string why;
      const size_t bytes = outcome.binary.bytes.size();
      const bool loaded = hub_.load(outcome.binary, &why);
      log(what(outcome.appId) + (loaded ? " loaded and started: " + std::to_string(bytes) + " bytes"
                                        : " refused: " + why));
      // The last fragment's answer carries the hub's verdict, so a binary that arrived whole can
      // still be answered with a failure.
      answer(loaded);
      return;
    }
  }
}

void Server::handleUnload(Client &client, uint16_t clientId, const UnloadNanoappRequest &request) {
  const std::string what = "client " + std::to_string(clientId) + ": unload of nanoapp " +
                           hex64(request.appId) + " (transaction " +
                           std::to_string(request.transactionId) + ")";
  // Holds the reason in advance: with allowLoad off, the && below skips the hub and this text is
  // what gets logged.
  std::string why = kNotAllowed;
  const bool unloaded =
      options_.allowLoad && hub_.unload(request.appId, request.allowSystemNanoappUnload, &why);
  log(what + (unloaded ? " done" : " refused: " + why));
  reply(client, encodeUnloadNanoappResponse({request.transactionId, unloaded, 0}, clientId));
}

}  // namespace orvelt::chre_socket

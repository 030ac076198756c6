// Copyright 2026 The ORVELT Authors.
#include "orvelt_links/socket_link.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "chre_proxy_v01.h"
#include "orvelt_host/protocol.h"
#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_session/interrupt.h"

namespace orvelt::chre_socket {
namespace {

constexpr uint64_t kInterruptCheckNs = 50000000;

//! The type the nanoapp answers a command under (an alias folded), or 0 for a message type it
//! does not answer.
uint32_t answerTypeOf(uint32_t messageType) {
  const uint32_t folded = messageType >= NAPP_CMD_RESET_TESTAPP_V01 + NAPP_CMD_ALIAS_OFFSET_V01
                              ? messageType - NAPP_CMD_ALIAS_OFFSET_V01
                              : messageType;
  return folded >= NAPP_CMD_RESET_TESTAPP_V01 && folded <= NAPP_CMD_SENS_TRIG_ON_DEMAND_V01 ? folded
                                                                                            : 0;
}

//! A daemon's string as it may reach a terminal: control characters (C0, DEL, C1), bytes that
//! are not UTF-8, backslashes and quotes written as escapes, so that no sequence in a hub's
//! name can retitle, clear or recolour the terminal.
std::string printable(const std::string &text) {
  std::string out;
  const auto escape = [&out](unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
    out += hex;
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // A UTF-8 sequence is kept whole when it is well formed and not a C1 control (U+0080 to
    // U+009F, which some terminals obey as ESC sequences).
    const size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                          : byte >= 0xE0                 ? (byte <= 0xEF ? 3 : 0)
                          : byte >= 0xC2 && byte <= 0xDF ? 2
                                                         : 0;
    bool wellFormed = length != 0 && i + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
      wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (!wellFormed || c1) {
      escape(byte);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string version(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string(v & 0xFFFF);
}

}  // namespace

SocketLink::SocketLink(SocketLinkOptions options, std::unique_ptr<Client> client)
    : options_(std::move(options)), client_(std::move(client)) {}
SocketLink::~SocketLink() = default;

std::unique_ptr<SocketLink> SocketLink::open(const SocketLinkOptions &options, std::string *error) {
  auto client = Client::connect(options.path, error, options.reading);
  if (client == nullptr) {
    return nullptr;
  }
  std::unique_ptr<SocketLink> link(new SocketLink(options, std::move(client)));
  std::string why;
  if (!link->client_->hubInfo(options.timeout, &link->hub_, &why) ||
      !link->client_->nanoappList(options.timeout, &link->list_, &why)) {
    *error = options.path + ": " + why;
    return nullptr;
  }
  const auto &apps = link->list_.nanoapps;
  const bool loaded = std::any_of(apps.begin(), apps.end(), [](const NanoappEntry &e) {
    return e.appId == protocol::kAppId && e.enabled;
  });
  if (!loaded) {
    std::string list;
    for (const NanoappEntry &e : apps) {
      list += (list.empty() ? "" : ", ") + hex64(e.appId) + (e.enabled ? "" : " (disabled)");
    }
    *error = "ORVELT (app id " + hex64(protocol::kAppId) + ") is not loaded on the hub at " +
             options.path + "; its nanoapps: " + (list.empty() ? "none" : list);
    return nullptr;
  }
  return link;
}

std::string SocketLink::describe() const {
  std::string text = "hub \"" + printable(hub_.name) + "\" by \"" + printable(hub_.vendor) +
                     "\", toolchain \"" + printable(hub_.toolchain) + "\", platform id " +
                     hex64(hub_.platformId) + ", CHRE " + version(hub_.chrePlatformVersion) +
                     ", messages to the host up to " + std::to_string(hub_.maxMessageLength) +
                     " bytes\n";
  for (const NanoappEntry &e : list_.nanoapps) {
    text += "nanoapp " + hex64(e.appId) + " version " + std::to_string(e.version) +
            (e.enabled ? ", enabled" : ", disabled") + (e.isSystem ? ", system" : "") +
            (e.appId == protocol::kAppId ? " (ORVELT)" : "") + "\n";
  }
  return text;
}

IgnoredTraffic SocketLink::ignoredTraffic() const {
  const ClientDrops drops = client_->drops();
  return {otherNanoapps_, otherClients_, drops.unverifiable + drops.unknownType, drops.overflowed};
}

std::vector<std::pair<std::string, uint64_t>> SocketLink::ignored() const {
  const IgnoredTraffic t = ignoredTraffic();
  std::vector<std::pair<std::string, uint64_t>> counts = {
      {"messages of other nanoapps", t.otherNanoapps},
      {"messages of other clients", t.otherClients},
      {"unreadable packets", t.unreadable}};
  if (t.overflowed != 0) {  // only ever when the session stopped taking what it was sent
    counts.push_back({"packets dropped unread, over " +
                          std::to_string(Client::kMaxWaitingBytes >> 20) + " MiB waiting",
                      t.overflowed});
  }
  return counts;
}

uint64_t SocketLink::now() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

session::SendResult SocketLink::send(uint32_t messageType, const std::vector<uint8_t> &payload) {
  session::SendResult result;
  if (closed_) {
    result.error = "the daemon closed the connection";
    return result;
  }
  if (!client_->sendToNanoapp(protocol::kAppId, messageType, payload, &result.error)) {
    closed_ = errno == EPIPE || errno == ECONNRESET;  // the daemon has gone away
    return result;
  }
  result.sent = true;
  awaiting_ = answerTypeOf(messageType);
  answered_ = false;
  const uint64_t timeout = static_cast<uint64_t>(options_.timeout.count()) * 1000000u;
  // A type the nanoapp does not answer: take what has arrived, wait for nothing.
  const bool open = pump(awaiting_ != 0 ? now() + timeout : now(), awaiting_ != 0);
  result.answered = answered_;
  if (awaiting_ != 0 && !answered_) {
    late_.push_back(awaiting_);
    result.error = open ? "no answer within " + std::to_string(options_.timeout.count()) + " ms"
                        : "the daemon closed the connection before the answer came";
  }
  awaiting_ = 0;
  return result;
}

bool SocketLink::loadNanoapp(const std::vector<uint8_t> &image, std::string *error) {
  nanoapp_image::NanoappImage file;
  const std::string problem = nanoapp_image::checkImage(image, &file);
  if (!problem.empty()) {
    *error = "not a loadable nanoapp: " + problem;
    return false;
  }
  if (closed_) {
    *error = "the daemon closed the connection";
    return false;
  }
  // In place of the one running: the hub runs one instance of an app id, and refuses another.
  NanoappList list;
  if (!client_->nanoappList(options_.timeout, &list, error)) {
    return false;
  }
  for (const NanoappEntry &running : list.nanoapps) {
    if (running.appId == file.appId &&
        !client_->unloadNanoapp(file.appId, options_.timeout, error)) {
      *error = "the running instance is not unloaded: " + *error;
      return false;
    }
  }
  return client_->loadNanoapp(file, options_.fragmentSize, options_.timeout, error);
}

bool SocketLink::unloadNanoapp(std::string *error) {
  if (closed_) {
    *error = "the daemon closed the connection";
    return false;
  }
  return client_->unloadNanoapp(protocol::kAppId, options_.timeout, error);
}

bool SocketLink::run(uint64_t durationNs, std::string *error) {
  if (closed_) {
    *error = "the daemon closed the connection";
    return false;
  }
  const uint64_t settle = static_cast<uint64_t>(options_.settle.count()) * 1000000u;
  const uint64_t start = now();
  const uint64_t deadline =
      durationNs > UINT64_MAX - start - settle ? UINT64_MAX : start + durationNs + settle;
  if (!pump(deadline, false)) {
    *error = "the daemon closed the connection";
    return false;
  }
  return true;
}

bool SocketLink::pump(uint64_t deadline, bool untilAnswer) {
  for (;;) {
    if (untilAnswer && answered_) {
      return true;
    }
    const uint64_t at = now();
    const uint64_t left = deadline > at ? deadline - at : 0;
    if (session::interruptRequested()) {
      return true;  // the engine says so
    }
    if (!untilAnswer && receiver_ != nullptr) {
      receiver_->onWaiting();
    }
    // In waits of 50 ms at most, so that an interrupt is seen within one.
    const auto wait = std::chrono::nanoseconds(std::min<uint64_t>(left, kInterruptCheckNs));
    Packet packet;
    switch (client_->receive(Client::Clock::now() + wait, &packet)) {
      case Client::Status::kPacket:
        take(packet);
        // Checked after every packet too: a daemon that keeps sending must not stretch the wait.
        if (!(untilAnswer && answered_) && now() >= deadline) {
          return true;
        }
        break;
      case Client::Status::kTimeout:
        if (now() >= deadline) {
          return true;
        }
        break;
      case Client::Status::kClosed:
        closed_ = true;
        return false;
    }
  }
}

void SocketLink::take(Packet &packet) {
  if (packet.clientId != kClientIdUnspecified && packet.clientId != client_->clientId()) {
    ++otherClients_;
    return;
  }
  if (packet.type != MessageType::kNanoappMessage) {
    ++otherClients_;  // a daemon answer this link did not ask for
    return;
  }
  auto &message = std::get<NanoappMessage>(packet.message);
  if (message.appId != protocol::kAppId) {
    ++otherNanoapps_;
    return;
  }
  if (host::kindOf(message.messageType) == host::MessageKind::Response) {
    // Every answer of ORVELT reaches every client: only the one this session waits for, or
    // one it gave up on, is its own.
    if (awaiting_ != 0 && !answered_ && message.messageType == awaiting_) {
      answered_ = true;
    } else if (auto late = std::find(late_.begin(), late_.end(), message.messageType);
               late != late_.end()) {
      late_.erase(late);
    } else {
      ++otherClients_;
      return;
    }
  }
  if (receiver_ != nullptr) {
    // The bytes are this link's, lent for the call.
    receiver_->onMessage(
        {message.messageType, message.message.data(), message.message.size(), now()});
  }
}

}  // namespace orvelt::chre_socket

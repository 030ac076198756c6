// Copyright 2026 The ORVELT Authors.
//
// The packets of the context hub daemon's host socket, as plain records: what a client and the
// daemon send each other, encoded to and decoded from one FlatBuffers buffer per packet. Every
// buffer received goes through the FlatBuffers verifier before a field of it is read.
#ifndef ORVELT_CHRE_SOCKET_WIRE_H_
#define ORVELT_CHRE_SOCKET_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvelt::chre_socket {

//! Where the daemon listens on a device (the Android reserved socket "chre").
constexpr const char *kDefaultSocketPath = "/dev/socket/chre";
//! The daemon reads packets of at most this many bytes.
constexpr size_t kMaxPacketSize = size_t{1} << 20;
//! The daemon serves at most this many clients at once.
constexpr size_t kMaxClients = 4;

//! host_addr.client_id from the hub: every client. From a client: not yet given.
constexpr uint16_t kClientIdUnspecified = 0;
//! host_addr.client_id of the daemon itself.
constexpr uint16_t kClientIdDaemon = 0xFFFF;
//! NanoappMessage.host_endpoint of a host message that names no endpoint.
constexpr uint16_t kHostEndpointUnspecified = 0xFFFE;
//! NanoappMessage.host_endpoint of a nanoapp's message to every host client.
constexpr uint16_t kHostEndpointBroadcast = 0xFFFF;

//! The ChreMessage union's member numbers (0 is no member).
enum class MessageType : uint8_t {
  kNone = 0,
  kNanoappMessage = 1,
  kHubInfoRequest = 2,
  kHubInfoResponse = 3,
  kNanoappListRequest = 4,
  kNanoappListResponse = 5,
  kLoadNanoappRequest = 6,
  kLoadNanoappResponse = 7,
  kUnloadNanoappRequest = 8,
  kUnloadNanoappResponse = 9,
  kLogMessage = 10,
  kTimeSyncMessage = 11,
  kDebugDumpRequest = 12,
  kDebugDumpData = 13,
  kDebugDumpResponse = 14,
  kTimeSyncRequest = 15,
  kLowPowerMicAccessRequest = 16,
  kLowPowerMicAccessRelease = 17,
};
//! The union member's name, or "type N" for a number this schema does not know.
std::string name(MessageType type);
//! An app id or a platform id as the links and the server write it: 0x and 16 hex digits.
std::string hex64(uint64_t id);

struct NanoappMessage {
  uint64_t appId = 0;
  uint32_t messageType = 0;
  uint16_t hostEndpoint = kHostEndpointUnspecified;
  std::vector<uint8_t> message;
};

struct HubInfoRequest {};

struct HubInfo {
  std::string name;
  std::string vendor;
  std::string toolchain;
  uint32_t platformVersion = 0;
  uint32_t toolchainVersion = 0;
  float peakMips = 0;
  float stoppedPower = 0;
  float sleepPower = 0;
  float peakPower = 0;
  uint32_t maxMessageLength = 0;  //!< the largest message a nanoapp may send to the host
  uint64_t platformId = 0;
  uint32_t chrePlatformVersion = 0;  //!< what chreGetVersion() returns
};

struct NanoappListRequest {};

struct NanoappEntry {
  uint64_t appId = 0;
  uint32_t version = 0;
  bool enabled = true;
  bool isSystem = false;
};

struct NanoappList {
  std::vector<NanoappEntry> nanoapps;
};

//! One fragment of a nanoapp binary. The first (fragmentId 1) carries the app id, version,
//! target API version and total size; later ones only their transaction, number and bytes.
//! fragmentId 0 is a binary sent whole.
struct LoadNanoappRequest {
  uint32_t transactionId = 0;
  uint64_t appId = 0;
  uint32_t appVersion = 0;
  uint32_t targetApiVersion = 0;
  std::vector<uint8_t> binary;
  uint32_t fragmentId = 0;
  uint32_t totalAppSize = 0;
};

struct UnloadNanoappRequest {
  uint32_t transactionId = 0;
  uint64_t appId = 0;
  bool allowSystemNanoappUnload = false;
};

//! LoadNanoappResponse (with its fragment) and UnloadNanoappResponse.
struct TransactionResponse {
  uint32_t transactionId = 0;
  bool success = false;
  uint32_t fragmentId = 0;
};

//! The daemon's estimate of host time minus hub time, sent to the hub in answer to its
//! TimeSyncRequest (an empty table: encodeEmpty(kTimeSyncRequest)).
struct TimeSyncMessage {
  int64_t offsetNs = 0;
};

//! A member of the union that this side only names (logs, debug dumps, microphone).
struct OtherMessage {};

using Message = std::variant<OtherMessage, NanoappMessage, HubInfoRequest, HubInfo,
                             NanoappListRequest, NanoappList, LoadNanoappRequest,
                             UnloadNanoappRequest, TransactionResponse, TimeSyncMessage>;

//! One decoded packet.
struct Packet {
  MessageType type = MessageType::kNone;
  uint16_t clientId = kClientIdUnspecified;
  Message message;
};

enum class DecodeStatus {
  kOk,
  kTooLarge,      //!< over the packet size limit
  kUnverifiable,  //!< not a buffer the verifier accepts as a MessageContainer
  kUnknownType,   //!< a verified container whose union member this schema does not know
};

//! Verifies bytes[0, size) as a MessageContainer and decodes it. bytes must be 8-byte aligned
//! (the verifier checks the alignment of every scalar). On kUnknownType, packet->type and
//! packet->clientId are still filled.
DecodeStatus decode(const uint8_t *bytes, size_t size, Packet *packet,
                    size_t maxSize = kMaxPacketSize);
//! Why decode() refused a packet, for a log line.
std::string describe(DecodeStatus status, size_t size, size_t maxSize = kMaxPacketSize);

//! Rewrites host_addr.client_id of a verified buffer in place, as the daemon does with every
//! packet a client sends.
void overwriteClientId(uint8_t *bytes, uint16_t clientId);

// Encoders: one whole packet each, host_addr.client_id as given.
std::vector<uint8_t> encode(const NanoappMessage &message, uint16_t clientId);
std::vector<uint8_t> encodeHubInfoRequest(uint16_t clientId = kClientIdUnspecified);
std::vector<uint8_t> encode(const HubInfo &info, uint16_t clientId);
std::vector<uint8_t> encodeNanoappListRequest(uint16_t clientId = kClientIdUnspecified);
std::vector<uint8_t> encode(const NanoappList &list, uint16_t clientId);
std::vector<uint8_t> encodeLoadNanoappRequest(const LoadNanoappRequest &request,
                                              uint16_t clientId = kClientIdUnspecified);
std::vector<uint8_t> encodeUnloadNanoappRequest(const UnloadNanoappRequest &request,
                                                uint16_t clientId = kClientIdUnspecified);
std::vector<uint8_t> encodeLoadNanoappResponse(const TransactionResponse &response,
                                               uint16_t clientId);
std::vector<uint8_t> encodeUnloadNanoappResponse(const TransactionResponse &response,
                                                 uint16_t clientId);
std::vector<uint8_t> encodeDebugDumpResponse(bool success, uint32_t dataCount, uint16_t clientId);
std::vector<uint8_t> encode(const TimeSyncMessage &message, uint16_t clientId);
//! A container of an empty table under any union member number, for members this side only
//! names and for tests of unknown members.
std::vector<uint8_t> encodeEmpty(uint8_t unionType, uint16_t clientId);

}  // namespace orvelt::chre_socket

#endif  // ORVELT_CHRE_SOCKET_WIRE_H_

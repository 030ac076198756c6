// Copyright 2026 The ORVELT Authors.
#include "orvelt_chre_socket/wire.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host_messages_generated.h"

namespace orvelt::chre_socket {
namespace fbs = chre::fbs;
namespace {

using Builder = flatbuffers::FlatBufferBuilder;

// The last step of each encoder: wraps a finished message table in the container with its union
// type and client address. The table must already be closed and must belong to this builder,
// because an offset has no meaning in another one.
std::vector<uint8_t> finish(Builder &builder, fbs::ChreMessage type,
                            flatbuffers::Offset<void> message, uint16_t clientId) {
  const fbs::HostAddress address(clientId);
  // The address is a struct, copied into the container during the call, so a pointer to a local is
  // enough. Finish writes no size prefix; the buffer starts with the root offset that decode
  // expects.
  builder.Finish(fbs::CreateMessageContainer(builder, type, message, &address));
  // Copies the bytes out, since the builder owns its memory and frees it when the calling encoder
  // returns.
  return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

//! A byte vector holding text and its terminating zero.
flatbuffers::Offset<flatbuffers::Vector<int8_t>> text(Builder &builder, const std::string &s) {
  // c_str() guarantees a zero at index size(), so reading one byte more is valid. "Hub" becomes 4
  // bytes and an empty string becomes a single zero. A string with a zero inside is sent whole but
  // reads back only up to that zero.
  return builder.CreateVector(reinterpret_cast<const int8_t *>(s.c_str()), s.size() + 1);
}

//! The text of a zero-terminated byte vector; all of it when no zero ends it.
std::string text(const flatbuffers::Vector<int8_t> *bytes) {
  // An absent field yields a null vector and reads as empty text, the same as a field holding just
  // the zero.
  if (bytes == nullptr) {
    return {};
  }
  const auto *data = reinterpret_cast<const char *>(bytes->data());
  // strnlen never looks past the vector's end: "Hub" with its zero gives 3 characters, and the
  // bytes 'a', 'b' without one give 2.
  return std::string(data, strnlen(data, bytes->size()));
}

HubInfo decodeHubInfo(const fbs::HubInfoResponse &r) {
  HubInfo info;
  info.name = text(r.name());
  info.vendor = text(r.vendor());
  info.toolchain = text(r.toolchain());
  info.platformVersion = r.platform_version();
  info.toolchainVersion = r.toolchain_version();
  info.peakMips = r.peak_mips();
  info.stoppedPower = r.stopped_power();
  info.sleepPower = r.sleep_power();
  info.peakPower = r.peak_power();
  info.maxMessageLength = r.max_msg_len();
  info.platformId = r.platform_id();
  info.chrePlatformVersion = r.chre_platform_version();
  return info;
}

// Expects a container that decode has verified, as the accessors follow offsets without checking
// them. Each case asks for the table type that matches the union type; message_as_ returns null
// for any other. The results own copies of their bytes and text, so they do not depend on the
// receive buffer.
Message decodeMessage(const fbs::MessageContainer &c) {
  switch (c.message_type()) {
    case fbs::ChreMessage_NanoappMessage: {
      const auto &m = *c.message_as_NanoappMessage();
      return NanoappMessage{m.app_id(),
                            m.message_type(),
                            m.host_endpoint(),
                            {m.message()->begin(), m.message()->end()}};
    }
    case fbs::ChreMessage_HubInfoRequest:
      return HubInfoRequest{};
    case fbs::ChreMessage_HubInfoResponse:
      return decodeHubInfo(*c.message_as_HubInfoResponse());
    case fbs::ChreMessage_NanoappListRequest:
      return NanoappListRequest{};
    case fbs::ChreMessage_NanoappListResponse: {
      NanoappList list;
      for (const fbs::NanoappListEntry *e : *c.message_as_NanoappListResponse()->nanoapps()) {
        // A null entry is skipped, so the list can be shorter than the vector on the wire.
        if (e != nullptr) {
          list.nanoapps.push_back({e->app_id(), e->version(), e->enabled(), e->is_system()});
        }
      }
      return list;
    }
    case fbs::ChreMessage_LoadNanoappRequest: {
      const auto &r = *c.message_as_LoadNanoappRequest();
      return LoadNanoappRequest{r.transaction_id(),
                                r.app_id(),
                                r.app_version(),
                                r.target_api_version(),
                                {r.app_binary()->begin(), r.app_binary()->end()},
                                r.fragment_id(),
                                r.total_app_size()};
    }
    case fbs::ChreMessage_UnloadNanoappRequest: {
      const auto &r = *c.message_as_UnloadNanoappRequest();
      return UnloadNanoappRequest{r.transaction_id(), r.app_id(), r.allow_system_nanoapp_unload()};
    }
    case fbs::ChreMessage_LoadNanoappResponse: {
      const auto &r = *c.message_as_LoadNanoappResponse();
      return TransactionResponse{r.transaction_id(), r.success(), r.fragment_id()};
    }
    case fbs::ChreMessage_UnloadNanoappResponse: {
      const auto &r = *c.message_as_UnloadNanoappResponse();
      // An unload answer has no fragment on the wire, so the shared response type gets 0.
      return TransactionResponse{r.transaction_id(), r.success(), 0};
    }
    case fbs::ChreMessage_TimeSyncMessage:
      return TimeSyncMessage{c.message_as_TimeSyncMessage()->offset()};
    // Reached for members the schema knows but this switch does not unpack, such as the time sync
    // request. Their fields are dropped and only the packet's type identifies them. Numbers
    // outside the union do not get here, because decode returns first.
    default:
      return OtherMessage{};
  }
}

}  // namespace

std::string hex64(uint64_t id) {
  // "0x", 16 digits and the ending zero take 19 bytes. The zero padding keeps the width fixed:
  // 0x1234 prints as 0x0000000000001234.
  char text[24];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64, id);
  return text;
}

std::string name(MessageType type) {
  const auto value = static_cast<fbs::ChreMessage>(type);
  // The range check comes before the name lookup, so NONE and numbers above the last member take
  // the fallback: 0 gives "type 0" and 18 gives "type 18".
  if (value > fbs::ChreMessage_NONE && value <= fbs::ChreMessage_MAX) {
    return fbs::EnumNameChreMessage(value);
  }
  return "type " + std::to_string(static_cast<unsigned>(type));
}

// On kTooLarge and kUnverifiable the packet is left as it was. On kUnknownType its type and client
// id are set but its message is not, so the caller can still report what came and from whom. Only
// kOk makes all three valid.
DecodeStatus decode(const uint8_t *bytes, size_t size, Packet *packet, size_t maxSize) {
  if (size > maxSize) {
    return DecodeStatus::kTooLarge;
  }
  flatbuffers::Verifier verifier(bytes, size);
  // Nothing may be read from the buffer before this passes. It bounds every offset and length and
  // confirms the required fields, which is why host_addr() is dereferenced below without a null
  // check.
  if (!fbs::VerifyMessageContainerBuffer(verifier)) {
    return DecodeStatus::kUnverifiable;
  }
  const fbs::MessageContainer &container = *fbs::GetMessageContainer(bytes);
  packet->type = static_cast<MessageType>(container.message_type());
  packet->clientId = container.host_addr()->client_id();
  // The verifier lets an unknown union member through, so the range is checked here. Without it, 0
  // or 18 would fall into decodeMessage's default and come back as kOk.
  if (container.message_type() == fbs::ChreMessage_NONE ||
      container.message_type() > fbs::ChreMessage_MAX) {
    return DecodeStatus::kUnknownType;
  }
  packet->message = decodeMessage(container);
  return DecodeStatus::kOk;
}

// Returns a phrase to be put into a longer message. Size and limit only fill in the text; they are
// not checked against the status.
std::string describe(DecodeStatus status, size_t size, size_t maxSize) {
  switch (status) {
    case DecodeStatus::kOk:
      return "a valid packet";
    case DecodeStatus::kTooLarge:
      return "a packet of " + std::to_string(size) + " bytes, over the limit of " +
             std::to_string(maxSize);
    case DecodeStatus::kUnverifiable:
      return "a packet of " + std::to_string(size) +
             " bytes that is not a valid MessageContainer buffer";
    case DecodeStatus::kUnknownType:
      return "a message of a union type this hub does not know";
  }
  // Reached only by a value that is none of the enumerators. With no default in the switch,
  // compilers that warn about unhandled enumerators can point out a newly added status.
  return "?";
}

// Does no checking of its own, so the bytes must already be a valid container, either built by an
// encoder here or accepted by decode. The length and all offsets stay the same.
void overwriteClientId(uint8_t *bytes, uint16_t clientId) {
  // host_addr is a required struct, stored inline in the container: a fixed-size field.
  fbs::GetMutableMessageContainer(bytes)->mutable_host_addr()->mutate_client_id(clientId);
}

std::vector<uint8_t> encode(const NanoappMessage &message, uint16_t clientId) {
  // The size is only a starting capacity that spares regrowth while copying the payload: 16 bytes
  // of payload start with 144. The builder grows by itself if the tables need more.
  Builder builder(message.message.size() + 128);
  const auto payload = builder.CreateVector(message.message);
  const auto table = fbs::CreateNanoappMessage(builder, message.appId, message.messageType,
                                               message.hostEndpoint, payload);
  return finish(builder, fbs::ChreMessage_NanoappMessage, table.Union(), clientId);
}

std::vector<uint8_t> encodeHubInfoRequest(uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateHubInfoRequest(builder);
  return finish(builder, fbs::ChreMessage_HubInfoRequest, table.Union(), clientId);
}

std::vector<uint8_t> encode(const HubInfo &info, uint16_t clientId) {
  Builder builder;
  // All three strings must be written before the response table is opened, because FlatBuffers
  // cannot create a vector inside an unfinished table.
  const auto name = text(builder, info.name);
  const auto vendor = text(builder, info.vendor);
  const auto toolchain = text(builder, info.toolchain);
  const auto table = fbs::CreateHubInfoResponse(
      builder, name, vendor, toolchain, info.platformVersion, info.toolchainVersion, info.peakMips,
      info.stoppedPower, info.sleepPower, info.peakPower, info.maxMessageLength, info.platformId,
      info.chrePlatformVersion);
  return finish(builder, fbs::ChreMessage_HubInfoResponse, table.Union(), clientId);
}

std::vector<uint8_t> encodeNanoappListRequest(uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateNanoappListRequest(builder);
  return finish(builder, fbs::ChreMessage_NanoappListRequest, table.Union(), clientId);
}

std::vector<uint8_t> encode(const NanoappList &list, uint16_t clientId) {
  Builder builder;
  std::vector<flatbuffers::Offset<fbs::NanoappListEntry>> entries;
  for (const NanoappEntry &e : list.nanoapps) {
    // Each entry is a complete table of its own; what is collected here is its offset, which the
    // vector below then refers to.
    entries.push_back(
        fbs::CreateNanoappListEntry(builder, e.appId, e.version, e.enabled, e.isSystem));
  }
  // The vector is an argument, so it is complete before the response table starts. An empty list
  // is sent as a vector of length 0, not as an absent field.
  const auto table = fbs::CreateNanoappListResponse(builder, builder.CreateVector(entries));
  return finish(builder, fbs::ChreMessage_NanoappListResponse, table.Union(), clientId);
}

std::vector<uint8_t> encodeLoadNanoappRequest(const LoadNanoappRequest &request,
                                              uint16_t clientId) {
  Builder builder(request.binary.size() + 128);
  const auto binary = builder.CreateVector(request.binary);
  const auto table = fbs::CreateLoadNanoappRequest(
      builder, request.transactionId, request.appId, request.appVersion, request.targetApiVersion,
      binary, request.fragmentId, request.totalAppSize);
  return finish(builder, fbs::ChreMessage_LoadNanoappRequest, table.Union(), clientId);
}

std::vector<uint8_t> encodeUnloadNanoappRequest(const UnloadNanoappRequest &request,
                                                uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateUnloadNanoappRequest(builder, request.transactionId, request.appId,
                                                     request.allowSystemNanoappUnload);
  return finish(builder, fbs::ChreMessage_UnloadNanoappRequest, table.Union(), clientId);
}

// Load and unload answers share one struct, so an overload of encode could not tell which union
// member to write; the function name decides it.
std::vector<uint8_t> encodeLoadNanoappResponse(const TransactionResponse &response,
                                               uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateLoadNanoappResponse(builder, response.transactionId,
                                                    response.success, response.fragmentId);
  return finish(builder, fbs::ChreMessage_LoadNanoappResponse, table.Union(), clientId);
}

std::vector<uint8_t> encodeUnloadNanoappResponse(const TransactionResponse &response,
                                                 uint16_t clientId) {
  Builder builder;
  // fragmentId is not sent, so a response holding fragment 2 decodes with fragment 0.
  const auto table =
      fbs::CreateUnloadNanoappResponse(builder, response.transactionId, response.success);
  return finish(builder, fbs::ChreMessage_UnloadNanoappResponse, table.Union(), clientId);
}

// This side only encodes the message: decodeMessage has no case for it, so decoding gives
// OtherMessage without success or dataCount.
std::vector<uint8_t> encodeDebugDumpResponse(bool success, uint32_t dataCount, uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateDebugDumpResponse(builder, success, dataCount);
  return finish(builder, fbs::ChreMessage_DebugDumpResponse, table.Union(), clientId);
}

std::vector<uint8_t> encode(const TimeSyncMessage &message, uint16_t clientId) {
  Builder builder;
  const auto table = fbs::CreateTimeSyncMessage(builder, message.offsetNs);
  return finish(builder, fbs::ChreMessage_TimeSyncMessage, table.Union(), clientId);
}

// Takes the union number unchecked, so it can also build packets that decode refuses, such as
// members 0, 18 or 255. For a member with required fields, such as 1, the empty table fails the
// verifier; for 15 it decodes normally.
std::vector<uint8_t> encodeEmpty(uint8_t unionType, uint16_t clientId) {
  Builder builder;
  const auto table = builder.EndTable(builder.StartTable());
  // EndTable returns a plain position, which is wrapped as an untyped offset here because no
  // generated table type goes with an arbitrary number.
  return finish(builder, static_cast<fbs::ChreMessage>(unionType), flatbuffers::Offset<void>(table),
                clientId);
}

}  // namespace orvelt::chre_socket

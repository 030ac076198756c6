// Copyright 2026 The ORVELT Authors.
//
// Packets encoded and decoded through the verifier: every message both sides send comes back
// as it went in, schema defaults hold for absent fields, and what fails the verifier or names an
// unknown union member is refused with the matching status.
#include "orvelt_chre_socket/wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host_messages_generated.h"

namespace orvelt::chre_socket {
namespace {

//! Decodes a copy in 8-byte aligned storage, as the socket buffers are.
DecodeStatus decodeCopy(const std::vector<uint8_t> &bytes, Packet *packet,
                        size_t maxSize = kMaxPacketSize) {
  // One word more than the whole words in the input, so there is always storage and data() has
  // something to point at: 0 or 3 bytes give one word, 16 bytes give three.
  std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
  // An empty vector may hand out a null data(), and memcpy must not be given a null pointer even
  // for zero bytes.
  if (!bytes.empty()) {
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
  }
  // The length passed on is that of the input, not of the rounded-up storage, so the verifier
  // still sees a short or truncated packet as short.
  return decode(reinterpret_cast<const uint8_t *>(aligned.data()), bytes.size(), packet, maxSize);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// packet is still returned, and a std::get for another alternative than the one it holds throws,
// which also fails the test.
Packet decoded(const std::vector<uint8_t> &bytes) {
  Packet packet;
  EXPECT_EQ(decodeCopy(bytes, &packet), DecodeStatus::kOk);
  return packet;
}

TEST(Wire, NanoappMessageRoundTrip) {
  const NanoappMessage sent{0x2054415256000040, 0x10002, kHostEndpointUnspecified,
                            std::vector<uint8_t>(40, 0)};
  // The client id is no field of NanoappMessage. It travels in the container's host address, so it
  // is passed to encode separately and comes back in the packet.
  const Packet packet = decoded(encode(sent, 3));
  EXPECT_EQ(packet.type, MessageType::kNanoappMessage);
  EXPECT_EQ(packet.clientId, 3);
  const auto &got = std::get<NanoappMessage>(packet.message);
  EXPECT_EQ(got.appId, sent.appId);
  EXPECT_EQ(got.messageType, sent.messageType);
  EXPECT_EQ(got.hostEndpoint, kHostEndpointUnspecified);
  EXPECT_EQ(got.message, sent.message);
}

TEST(Wire, HubInfoRoundTripKeepsTheTerminatingZeroOnTheWire) {
  HubInfo info;
  info.name = "Hub";
  info.vendor = "Vendor";
  info.toolchain = "gcc";
  info.platformVersion = 5;
  info.toolchainVersion = 6;
  // 350.5 is exact in binary floating point, so the plain equality check after the round trip is
  // sound.
  info.peakMips = 350.5f;
  info.stoppedPower = 1;
  info.sleepPower = 2;
  info.peakPower = 3;
  info.maxMessageLength = 4000;
  info.platformId = 0x476F6F676C000001;
  info.chrePlatformVersion = 0x01020007;
  const auto bytes = encode(info, 9);
  // Reads the buffer through the generated accessors, because decode cuts the text at its zero and
  // would hide whether the zero was sent.
  const auto *raw = chre::fbs::GetMessageContainer(bytes.data())->message_as_HubInfoResponse();
  ASSERT_EQ(raw->name()->size(), 4u);  // "Hub" and its zero
  EXPECT_EQ(raw->name()->Get(3), 0);

  const Packet packet = decoded(bytes);
  const auto &got = std::get<HubInfo>(packet.message);
  EXPECT_EQ(got.name, "Hub");
  EXPECT_EQ(got.vendor, "Vendor");
  EXPECT_EQ(got.toolchain, "gcc");
  EXPECT_EQ(got.platformVersion, 5u);
  EXPECT_EQ(got.toolchainVersion, 6u);
  EXPECT_EQ(got.peakMips, 350.5f);
  EXPECT_EQ(got.peakPower, 3.0f);
  EXPECT_EQ(got.maxMessageLength, 4000u);
  EXPECT_EQ(got.platformId, info.platformId);
  EXPECT_EQ(got.chrePlatformVersion, 0x01020007u);
}

TEST(Wire, TextWithoutTerminatingZeroIsReadToTheVectorsEnd) {
  // Built by hand, since encode(HubInfo) appends a zero to every string and cannot produce this
  // packet.
  flatbuffers::FlatBufferBuilder builder;
  const std::vector<int8_t> name = {'a', 'b'};
  // Only the name is given, so vendor and toolchain are absent from the table. That also covers
  // the null vector case, which must read as an empty string.
  const auto table = chre::fbs::CreateHubInfoResponse(builder, builder.CreateVector(name));
  const chre::fbs::HostAddress address(0);
  builder.Finish(chre::fbs::CreateMessageContainer(builder, chre::fbs::ChreMessage_HubInfoResponse,
                                                   table.Union(), &address));
  const Packet packet =
      decoded({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()});
  EXPECT_EQ(std::get<HubInfo>(packet.message).name, "ab");
  EXPECT_EQ(std::get<HubInfo>(packet.message).vendor, "");
}

TEST(Wire, NanoappListRoundTripAndDefaults) {
  // The two entries have opposite flags, so both enabled and isSystem are checked as true and as
  // false, and a swap of the two would show.
  const Packet packet = decoded(encode(NanoappList{{{1, 2, true, false}, {3, 4, false, true}}}, 0));
  const auto &list = std::get<NanoappList>(packet.message).nanoapps;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].appId, 1u);
  EXPECT_EQ(list[0].version, 2u);
  EXPECT_TRUE(list[0].enabled);
  EXPECT_FALSE(list[0].isSystem);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_TRUE(list[1].isSystem);

  // An entry with no fields stored reads as the schema's defaults: enabled, not a system app.
  flatbuffers::FlatBufferBuilder builder;
  // The entry builder opens a table when constructed, so it must be finished before the vector and
  // the response table are built; FlatBuffers does not allow nested construction.
  chre::fbs::NanoappListEntryBuilder entry(builder);
  const auto bare = entry.Finish();
  const auto table = chre::fbs::CreateNanoappListResponse(
      builder,
      builder.CreateVector(std::vector<flatbuffers::Offset<chre::fbs::NanoappListEntry>>{bare}));
  const chre::fbs::HostAddress address(0);
  builder.Finish(chre::fbs::CreateMessageContainer(
      builder, chre::fbs::ChreMessage_NanoappListResponse, table.Union(), &address));
  const Packet defaults =
      decoded({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()});
  const auto &entries = std::get<NanoappList>(defaults.message).nanoapps;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_FALSE(entries[0].isSystem);
}

TEST(Wire, AbsentHostEndpointIsUnspecified) {
  flatbuffers::FlatBufferBuilder builder;
  // The payload goes in first because no vector can be created while the message table is open.
  const auto payload = builder.CreateVector(std::vector<uint8_t>{1, 2});
  chre::fbs::NanoappMessageBuilder message(builder);
  // The payload is the one field set, as a NanoappMessage without it fails the verifier. The host
  // endpoint stays unset, so the accessor has to supply the default.
  message.add_message(payload);
  const auto table = message.Finish();
  const chre::fbs::HostAddress address(0);
  builder.Finish(chre::fbs::CreateMessageContainer(builder, chre::fbs::ChreMessage_NanoappMessage,
                                                   table.Union(), &address));
  const Packet packet =
      decoded({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()});
  // Compared with the literal number rather than the constant, so a change of the constant cannot
  // hide a change of the schema's default.
  EXPECT_EQ(std::get<NanoappMessage>(packet.message).hostEndpoint, 0xFFFE);
}

TEST(Wire, TransactionsRoundTrip) {
  // The zero inside the data shows that the binary is carried by its length and not cut like the
  // hub's text fields.
  const std::vector<uint8_t> binary = {0x7F, 'E', 'L', 'F', 0, 9};
  const Packet load = decoded(encodeLoadNanoappRequest({11, 0xAB, 3, 0x01020000, binary, 2, 300}));
  const auto &request = std::get<LoadNanoappRequest>(load.message);
  EXPECT_EQ(request.transactionId, 11u);
  EXPECT_EQ(request.appId, 0xABu);
  EXPECT_EQ(request.appVersion, 3u);
  EXPECT_EQ(request.targetApiVersion, 0x01020000u);
  EXPECT_EQ(request.binary, binary);
  EXPECT_EQ(request.fragmentId, 2u);
  EXPECT_EQ(request.totalAppSize, 300u);
  // Load and unload responses both decode to TransactionResponse, so the packet's type is what
  // tells them apart.
  const Packet answer = decoded(encodeLoadNanoappResponse({11, false, 2}, 4));
  EXPECT_EQ(answer.type, MessageType::kLoadNanoappResponse);
  EXPECT_EQ(std::get<TransactionResponse>(answer.message).fragmentId, 2u);
  const Packet unload = decoded(encodeUnloadNanoappRequest({12, 0xCD, true}));
  EXPECT_EQ(std::get<UnloadNanoappRequest>(unload.message).appId, 0xCDu);
  EXPECT_TRUE(std::get<UnloadNanoappRequest>(unload.message).allowSystemNanoappUnload);
}

TEST(Wire, TimeSyncRoundTrip) {
  // Host time minus hub time, either sign, at union member 11; the hub's request is 15.
  for (const int64_t offset : {int64_t{0}, int64_t{100000000}, int64_t{-100000000}, INT64_MIN}) {
    const std::vector<uint8_t> bytes = encode(TimeSyncMessage{offset}, kClientIdDaemon);
    const Packet packet = decoded(bytes);
    EXPECT_EQ(packet.type, MessageType::kTimeSyncMessage);
    // Pins the number itself: encode and decode use the same generated enum, so a renumbered union
    // would still pass the round trip.
    EXPECT_EQ(int(chre::fbs::ChreMessage_TimeSyncMessage), 11);
    EXPECT_EQ(std::get<TimeSyncMessage>(packet.message).offsetNs, offset);
  }
  // An empty table is enough here. decodeMessage has no case for member 15 and returns
  // OtherMessage, but the packet's type still names the request.
  const Packet request = decoded(encodeEmpty(15, kClientIdDaemon));
  EXPECT_EQ(request.type, MessageType::kTimeSyncRequest);
  EXPECT_EQ(name(request.type), "TimeSyncRequest");
}

TEST(Wire, OverwriteClientIdRewritesTheAddressOnly) {
  auto bytes = encode(NanoappMessage{5, 6, 7, {8}}, 1234);
  // Changes the finished buffer in place, 1234 to 2. Decoding it afterwards shows that it still
  // verifies, and the host endpoint of 7 shows that the message's own addressing is untouched.
  overwriteClientId(bytes.data(), 2);
  const Packet packet = decoded(bytes);
  EXPECT_EQ(packet.clientId, 2);
  EXPECT_EQ(std::get<NanoappMessage>(packet.message).hostEndpoint, 7);
}

TEST(Wire, RefusedPackets) {
  const auto valid = encode(NanoappMessage{5, 6, 7, std::vector<uint8_t>(16, 1)}, 0);
  auto truncated = valid;
  // The builder fills its buffer from the end towards the front and the payload was written first,
  // so it lies last. Cutting 8 bytes removes half of its 16.
  truncated.resize(valid.size() - 8);
  // The payload vector's length (the word its offset points to, before its bytes) made huge.
  auto longVector = valid;
  const auto *container = chre::fbs::GetMessageContainer(longVector.data());
  // A FlatBuffers vector pointer points at the 4-byte length in front of the elements, so its
  // distance from the buffer's start is where the length is stored.
  const auto lengthAt = static_cast<size_t>(
      reinterpret_cast<const uint8_t *>(container->message_as_NanoappMessage()->message()) -
      longVector.data());
  // The length becomes 0x7F7F7F7F, over two billion elements, while the buffer keeps its real
  // size.
  std::memset(longVector.data() + lengthAt, 0x7F, 4);

  // The cases fall in two groups. Broken structure, including a missing required payload, fails
  // the verifier. The numbers 0, 18 and 255 pass it, because generated union verifiers accept
  // members they do not know, and are refused by decode's own range check.
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    DecodeStatus status;
  } cases[] = {
      {"empty", {}, DecodeStatus::kUnverifiable},
      {"three bytes", {1, 2, 3}, DecodeStatus::kUnverifiable},
      {"root offset past the end", {0xF0, 0, 0, 0, 0, 0, 0, 0}, DecodeStatus::kUnverifiable},
      {"truncated", truncated, DecodeStatus::kUnverifiable},
      {"vector longer than the buffer", longVector, DecodeStatus::kUnverifiable},
      {"nanoapp message without its required payload", encodeEmpty(1, 0),
       DecodeStatus::kUnverifiable},
      {"no union member", encodeEmpty(0, 0), DecodeStatus::kUnknownType},
      {"union member 18", encodeEmpty(18, 0), DecodeStatus::kUnknownType},
      {"union member 255", encodeEmpty(255, 0), DecodeStatus::kUnknownType},
  };
  for (const Case &c : cases) {
    Packet packet;
    EXPECT_EQ(decodeCopy(c.bytes, &packet), c.status) << c.what;
  }
  Packet packet;
  // The limit is inclusive: one byte under the packet's size refuses it, exactly its size accepts
  // it.
  EXPECT_EQ(decodeCopy(valid, &packet, valid.size() - 1), DecodeStatus::kTooLarge);
  EXPECT_EQ(decodeCopy(valid, &packet, valid.size()), DecodeStatus::kOk);
}

TEST(Wire, UnionMembersKeepTheirNumbers) {
  // The order of the union fixes these numbers on the wire.
  EXPECT_EQ(name(MessageType::kNanoappMessage), "NanoappMessage");
  EXPECT_EQ(name(MessageType::kNanoappListResponse), "NanoappListResponse");
  EXPECT_EQ(name(MessageType::kLowPowerMicAccessRelease), "LowPowerMicAccessRelease");
  EXPECT_EQ(int(chre::fbs::ChreMessage_LowPowerMicAccessRelease), 17);
  // 18 is one past the last member, so there is no schema name and the number is printed instead.
  EXPECT_EQ(name(MessageType(18)), "type 18");
}

}  // namespace
}  // namespace orvelt::chre_socket

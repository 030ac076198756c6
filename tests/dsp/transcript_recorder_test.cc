// Copyright 2026 The ORVELT Authors.
//
// What the simulated runtime records of the real nanoapp: the records, their nesting and their
// fields, read back with the format's own layout. The replay on the DSP relies on exactly this.
#include <string>
#include <vector>

#include "nanoapp_test_fixture.h"
#include "orvelt_sim/transcript_format.h"
#include "orvelt_test/bytes.h"

namespace orvelt::testing {
namespace {

using test::Bytes;
using test::getLe;

// The payload is held without the 8-byte record header and without padding, so the offsets given
// to u32() and u64() are those of the format's fields.
struct Record {
  uint32_t tag;
  Bytes payload;
  uint32_t u32(size_t offset) const { return getLe<uint32_t>(payload, offset); }
  uint64_t u64(size_t offset) const { return getLe<uint64_t>(payload, offset); }
};

std::vector<Record> parse(const std::vector<uint8_t> &t) {
  EXPECT_GE(t.size(), TRANSCRIPT_HEAD_SIZE);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 4), TRANSCRIPT_MAGIC);
  EXPECT_EQ(getLe<uint32_t>(t.data(), 4), TRANSCRIPT_VERSION);
  std::vector<Record> records;
  size_t at = TRANSCRIPT_HEAD_SIZE;
  while (at + 8 <= t.size()) {
    const auto tag = getLe<uint32_t>(t.data(), at);
    const auto length = getLe<uint32_t>(t.data(), at + 4);
    records.push_back({tag, test::slice(Bytes(t.begin(), t.end()), at + 8, length)});
    // The length field does not count the padding: a 6-byte payload takes 8 bytes. Skipping just
    // the length would read the next tag from the middle of the padding.
    at += 8 + ((length + 3u) & ~3u);
  }
  // Fails for stray bytes after the last record as well as for a record that claims more than is
  // left.
  EXPECT_EQ(at, t.size()) << "records end with the transcript";
  return records;
}

std::vector<uint32_t> tagsOf(const std::vector<Record> &records) {
  std::vector<uint32_t> tags;
  for (const Record &r : records) tags.push_back(r.tag);
  return tags;
}

class TranscriptRecording : public NanoappTest {
 protected:
  std::vector<Record> recorded() { return parse(recording_.bytes()); }

  sim::TranscriptRecorder recording_;
};

// The release comes after the event's return, so it is an action of its own: the free is made by
// the callback, and the last return is the callback's.
TEST_F(TranscriptRecording, ACommandIsItsEventItsCallsAndTheRelease) {
  command(NAPP_CMD_GET_TESTAPP_INFO_V01 + 0x400);
  const std::vector<Record> r = recorded();
  ASSERT_EQ(tagsOf(r), (std::vector<uint32_t>{TRANSCRIPT_EVENT, TRANSCRIPT_ALLOC, TRANSCRIPT_SEND,
                                              TRANSCRIPT_RETURN, TRANSCRIPT_RELEASE,
                                              TRANSCRIPT_FREE, TRANSCRIPT_RETURN}));
  // sender, type, flags, messageType, messageSize, endpoint, data size, the 40 bytes
  EXPECT_EQ(r[0].u32(4), CHRE_EVENT_MESSAGE_FROM_HOST);
  EXPECT_EQ(r[0].u32(8), TRANSCRIPT_EVENT_HOST_MESSAGE);
  // The 0x400 added to the command is kept in the recorded type, while the response below carries
  // 0x10002, without it.
  EXPECT_EQ(r[0].u32(12), 0x10402u);
  EXPECT_EQ(r[0].u32(16), 40u);
  EXPECT_EQ(r[0].u32(24), 40u);
  EXPECT_EQ(r[0].payload.size(), 28u + 40u);
  EXPECT_EQ(r[1].u32(0), 256u);  // size, block 0
  EXPECT_EQ(r[1].u32(4), 0u);
  // block, size, type, free callback given, result, then the response itself
  EXPECT_EQ(r[2].u32(0), 0u);
  EXPECT_EQ(r[2].u32(4), 256u);
  EXPECT_EQ(r[2].u32(8), 0x10002u);
  EXPECT_EQ(r[2].u32(12), 1u);
  EXPECT_EQ(r[2].u32(16), 1u);
  // Asserted and not just expected, because the next line reads from the response behind the 20
  // bytes of fixed fields.
  ASSERT_EQ(r[2].payload.size(), 20u + 256u);
  EXPECT_EQ(r[2].u32(20 + 4), 1u);  // napp_version
  // Release and free both name block 0, the one allocated and sent above.
  EXPECT_EQ(r[4].u32(0), 0u);
  EXPECT_EQ(r[5].u32(0), 0u);
  EXPECT_TRUE(recording_.replayable());
}

TEST_F(TranscriptRecording, AReleaseInsideTheSendNestsInTheCallAndARefusalHasNoBlock) {
  // Moves the release into the send, so its record and the callback's free stand before the
  // event's own return. Of the two returns in a row the first is the callback's and the second the
  // event's.
  runtime_.settings().freeInsideSend = true;
  // Shows that a refused send still releases its block: the result is 0, yet the release record is
  // there.
  runtime_.failSend(1);
  command(NAPP_CMD_RESET_TESTAPP_V01);
  // The second command gets no memory, so its event holds nothing but the refused allocation and
  // the return.
  runtime_.refuseAllocation(1);
  command(NAPP_CMD_RESET_TESTAPP_V01);
  const std::vector<Record> r = recorded();
  ASSERT_EQ(tagsOf(r), (std::vector<uint32_t>{
                           TRANSCRIPT_EVENT, TRANSCRIPT_ALLOC, TRANSCRIPT_SEND, TRANSCRIPT_RELEASE,
                           TRANSCRIPT_FREE, TRANSCRIPT_RETURN, TRANSCRIPT_RETURN, TRANSCRIPT_EVENT,
                           TRANSCRIPT_ALLOC, TRANSCRIPT_RETURN}));
  EXPECT_EQ(r[2].u32(16), 0u) << "the refused send's result";
  EXPECT_EQ(r[8].u32(4), TRANSCRIPT_NO_BLOCK);
}

TEST_F(TranscriptRecording, SensorCallsCarryWhatTheRuntimeAnswered) {
  sim::Sensor s;
  s.handle = 42;
  s.type = 1;
  s.name = "Accel";
  s.minInterval = 5000000;
  s.status.interval = 20000000;
  s.status.latency = 7;
  // Neither 0 nor 1 on purpose: the transcript must carry the byte as stored, not a value turned
  // into a bool.
  s.answers.enabledByte = 3;
  runtime_.addSensor(s);
  const vrx_napp_cmd_msg_s_v01 find{0, 0, SENS_TYPE_ACCEL_V01, 0, 0, 0, 0, 0, 0};
  command(NAPP_CMD_SENS_FIND_V01, find);
  vrx_napp_cmd_msg_s_v01 status{};
  status.sensorHandle = 42;
  command(NAPP_CMD_SENS_GET_CUR_RATE_V01, status);
  command(NAPP_CMD_SENS_GET_CUR_RATE_V01);  // handle 0: refused, nothing written
  const std::vector<Record> r = recorded();
  std::vector<Record> calls;
  for (const Record &x : r) {
    // Relies on the sensor calls having the highest tags, from TRANSCRIPT_FIND_DEFAULT up; events,
    // heap calls, sends and returns fall out here.
    if (x.tag >= TRANSCRIPT_FIND_DEFAULT) calls.push_back(x);
  }
  ASSERT_EQ(tagsOf(calls),
            (std::vector<uint32_t>{TRANSCRIPT_FIND_DEFAULT, TRANSCRIPT_SENSOR_INFO,
                                   TRANSCRIPT_SAMPLING_STATUS, TRANSCRIPT_SAMPLING_STATUS}));
  // type; result, written, handle
  EXPECT_EQ(calls[0].payload, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 42, 0, 0, 0}));
  // handle; result, written, type, flags, minInterval, name size, name
  EXPECT_EQ(calls[1].u32(0), 42u);
  EXPECT_EQ(calls[1].u32(8), 1u);
  EXPECT_EQ(calls[1].u32(12), 1u);
  EXPECT_EQ(calls[1].u64(20), 5000000u);
  // Five letters and the terminating zero, so the replayed name is a complete string.
  EXPECT_EQ(calls[1].u32(28), 6u);
  EXPECT_EQ(test::slice(calls[1].payload, 32, 6), (Bytes{'A', 'c', 'c', 'e', 'l', 0}));
  // handle; result, written, interval, latency, the enabled byte as stored
  EXPECT_EQ(calls[2].u32(4), 1u);
  EXPECT_EQ(calls[2].u32(8), 1u);
  EXPECT_EQ(calls[2].u64(12), 20000000u);
  EXPECT_EQ(calls[2].u64(20), 7u);
  EXPECT_EQ(calls[2].u32(28), 3u);
  EXPECT_EQ(calls[3].u32(4), 0u);
  // The written flag is recorded apart from the result, and the replay uses it to leave the
  // nanoapp's structure alone.
  EXPECT_EQ(calls[3].u32(8), 0u) << "a refused status writes nothing";
}

struct EventCase {
  const char *name;
  uint16_t type;
  uint32_t dataSize;  // recorded: what the nanoapp may read of the event
};
// Found by GoogleTest when it prints a parameter, which would otherwise appear as raw bytes.
void PrintTo(const EventCase &c, std::ostream *out) { *out << c.name; }

class RecordedEventData : public TranscriptRecording,
                          public ::testing::WithParamInterface<EventCase> {};

// The event is handed over as a bare pointer, so the recorder has to work out the size from the
// event type and the reading count. Too few bytes would make the replay fault on a legitimate
// read; too many would hide a read past the end.
TEST_P(RecordedEventData, AsFarAsTheNanoappMayRead) {
  // Uses the three-axis layout for all cases, which is large enough for the smaller readings too.
  struct {
    chreSensorDataHeader header;
    chreSensorThreeAxisData::chreSensorThreeAxisSampleData readings[2];
  } data{};
  data.header.readingCount = 2;
  event(GetParam().type, &data);
  const std::vector<Record> r = recorded();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].u32(24), GetParam().dataSize);
  EXPECT_EQ(r[0].payload.size(), 28u + GetParam().dataSize);
}

// With two readings the three-axis types give 16 + 2 * 16 = 48 bytes, and the float and byte types
// 16 + 2 * 8 = 32. The occurrence case stops at the 16-byte header although the count is 2, and
// the last two cases record no data at all.
INSTANTIATE_TEST_SUITE_P(Types, RecordedEventData,
                         ::testing::Values(EventCase{"ThreeAxis", 0x0101, 16 + 2 * 16},
                                           EventCase{"ThreeAxisHighHalf", 0x0237, 16 + 2 * 16},
                                           EventCase{"Float", 0x010A, 16 + 2 * 8},
                                           EventCase{"Byte", 0x020D, 16 + 2 * 8},
                                           EventCase{"OccurrenceHeaderOnly", 0x0102, 16},
                                           EventCase{"IgnoredType", 0x0104, 0},
                                           EventCase{"NotASensorEvent", 0x0002, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TranscriptRecording, NanoappCodeCalledOutsideTheRuntimesActionsIsNotReplayable) {
  command(NAPP_CMD_RESET_TESTAPP_V01);
  chreMessageFreeFunction *freeCallback = runtime_.messages().at(0).freeCallback;
  EXPECT_TRUE(recording_.replayable());
  // Called by the test itself and not by the runtime. The replay enters the nanoapp's handlers
  // through event and release records, so it has no way to repeat this call, and the recorder must
  // say so.
  freeCallback(runtime_.heapAlloc(16), 16);
  EXPECT_FALSE(recording_.replayable());
}

}  // namespace
}  // namespace orvelt::testing

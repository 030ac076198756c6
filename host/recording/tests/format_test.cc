// Copyright 2026 The ORVELT Authors.
//
// The file format on its own: records written come back read, in order and field for field;
// a file that is cut, corrupt, newer or no recording at all stops the records with an error
// that names the file and the offset, after everything before it.
#include "../format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvelt_recording/recording.h"
#include "orvelt_test/temp_dir.h"

namespace orvelt::recording {
namespace {

std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Reads every record; returns them and sets *problem to what stopped them.
std::vector<Record> readAll(const std::string &path, std::string *problem, bool *complete) {
  std::string error;
  auto reader = Reader::open(path, &error);
  std::vector<Record> records;
  if (reader == nullptr) {
    *problem = error;
    *complete = false;
    return records;
  }
  Record r;
  while (reader->next(&r)) records.push_back(r);
  *problem = reader->problem();
  *complete = reader->complete();
  return records;
}

Record message(uint64_t time, uint32_t type, size_t size) {
  Record r;
  r.kind = RecordKind::kMessage;
  r.timeNs = time;
  r.type = type;
  // Bytes that do not compress, so that frames hold about as many bytes as their records.
  uint32_t state = static_cast<uint32_t>(time) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    r.bytes.push_back(static_cast<uint8_t>(state >> 24));
  }
  return r;
}

TEST(Crc32, StandardCheckValue) {
  // The check value every CRC-32/ISO-HDLC implementation gives for "123456789" (zlib's
  // crc32() and Python's zlib.crc32 agree).
  const std::string text = "123456789";
  EXPECT_EQ(format::crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
            0xCBF43926u);
  EXPECT_EQ(format::crc32(nullptr, 0), 0u);
}

TEST(RecordingFormat, EveryKindComesBackFieldForField) {
  test::TempDir dir("recording");
  const std::string path = dir.file("all.orvrec");
  std::vector<Record> written;
  {
    Record info;
    info.kind = RecordKind::kInfo;
    info.text = R"({"tool":"orvelt-sim"})";
    written.push_back(info);
    Record line;
    line.kind = RecordKind::kLine;
    line.number = 12;
    line.text = "a.session";
    line.text2 = "configure accel 50";
    written.push_back(line);
    Record result;
    result.kind = RecordKind::kSendResult;
    result.timeNs = 5;
    result.sent = true;
    result.answered = false;
    result.text = "no answer";
    written.push_back(result);
    written.push_back(message(1234567890123ull, 0x10402, 1648));
    // Payloads kept without their trailing zeros come back whole: a batch of one sample (its
    // zeros after the sample, and one in the middle), all zeros, none.
    Record batch = message(7, 0x0101, 48);
    batch.bytes[20] = 0;
    batch.bytes.resize(1648, 0);
    written.push_back(batch);
    Record zeros = message(8, 0x0101, 0);
    zeros.bytes.assign(1648, 0);
    written.push_back(zeros);
    written.push_back(message(9, 0x10001, 0));
    Record sensors;
    sensors.kind = RecordKind::kSensors;
    session::SimulatedSensor s;
    s.type = 2;
    s.name = "Simulated Gyroscope";
    s.handle = 1002;
    s.minIntervalNs = 2500000;
    s.defaultIntervalNs = 20000000;
    s.oneShot = true;
    s.enabled = true;
    s.generated = 1ull << 40;
    s.latencyNs = 7;
    s.fifoDepth = 500;
    s.forwarded = true;
    s.signal = "turning about z";
    sensors.sensors = {s, s};
    written.push_back(sensors);
    Record ignored;
    ignored.kind = RecordKind::kIgnored;
    ignored.counts = {{"other nanoapps' messages", 3}, {"packets that do not verify", 1}};
    written.push_back(ignored);
    Record fault;
    fault.kind = RecordKind::kFault;
    fault.fault.kind = session::RuntimeFault::Kind::kSendFail;
    fault.fault.every = 7;
    fault.sent = true;
    written.push_back(fault);
    Record imperfect;
    imperfect.kind = RecordKind::kImperfection;
    imperfect.type = 1;
    imperfect.imperfection.jitter = 0.03;
    imperfect.imperfection.lateNs = 20000000;
    written.push_back(imperfect);
    std::string error;
    auto writer = Writer::create(path, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (const Record &r : written) writer->add(r);
    ASSERT_TRUE(writer->close(99));
  }
  std::string problem;
  bool complete = false;
  const std::vector<Record> read = readAll(path, &problem, &complete);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(complete);
  ASSERT_EQ(read.size(), written.size() + 1);
  EXPECT_EQ(read.back().kind, RecordKind::kEnd);
  EXPECT_EQ(read.back().timeNs, 99u);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].kind, written[i].kind);
    EXPECT_EQ(read[i].timeNs, written[i].timeNs);
    EXPECT_EQ(read[i].type, written[i].type);
    EXPECT_EQ(read[i].number, written[i].number);
    EXPECT_EQ(read[i].sent, written[i].sent);
    EXPECT_EQ(read[i].text, written[i].text);
    EXPECT_EQ(read[i].text2, written[i].text2);
    EXPECT_EQ(read[i].bytes, written[i].bytes);
    EXPECT_EQ(read[i].counts, written[i].counts);
    ASSERT_EQ(read[i].sensors.size(), written[i].sensors.size());
    for (size_t k = 0; k < read[i].sensors.size(); ++k) {
      EXPECT_EQ(read[i].sensors[k].name, written[i].sensors[k].name);
      EXPECT_EQ(read[i].sensors[k].generated, written[i].sensors[k].generated);
      EXPECT_EQ(read[i].sensors[k].oneShot, written[i].sensors[k].oneShot);
      EXPECT_EQ(read[i].sensors[k].onChange, written[i].sensors[k].onChange);
      EXPECT_EQ(read[i].sensors[k].latencyNs, written[i].sensors[k].latencyNs);
      EXPECT_EQ(read[i].sensors[k].fifoDepth, written[i].sensors[k].fifoDepth);
      EXPECT_EQ(read[i].sensors[k].forwarded, written[i].sensors[k].forwarded);
      EXPECT_EQ(read[i].sensors[k].signal, written[i].sensors[k].signal);
    }
    EXPECT_EQ(read[i].fault.kind, written[i].fault.kind);
    EXPECT_EQ(read[i].fault.every, written[i].fault.every);
    EXPECT_EQ(read[i].imperfection.jitter, written[i].imperfection.jitter);
    EXPECT_EQ(read[i].imperfection.lateNs, written[i].imperfection.lateNs);
  }
}

// A recording of many frames: messages of 1648 bytes, a few hundred per frame.
class DamagedRecording : public ::testing::Test {
 protected:
  static constexpr int kMessages = 600;
  // A message record: kind and size, time, type, payload size, 1648 bytes that end in no zero
  // (or in a zero with the odds of 1 in 256: then the test's bound still holds).
  static constexpr size_t kRecordSize = 5 + 8 + 4 + 4 + 1648;
  void SetUp() override {
    path_ = dir_.file("s.orvrec");
    std::string error;
    auto writer = Writer::create(path_, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (int i = 0; i < kMessages; ++i) writer->add(message(static_cast<uint64_t>(i), 7, 1648));
    ASSERT_TRUE(writer->close(0));
    bytes_ = readBytes(path_);
  }
  // Writes the damaged copy and reads it.
  std::vector<Record> read(const std::vector<uint8_t> &bytes, std::string *problem) {
    writeBytes(path_, bytes);
    bool complete = true;
    auto records = readAll(path_, problem, &complete);
    EXPECT_FALSE(complete);
    return records;
  }
  test::TempDir dir_{"recording"};
  std::string path_;
  std::vector<uint8_t> bytes_;
};

TEST_F(DamagedRecording, CutAtEveryTenthKeepsWhatCameBeforeInOrder) {
  ASSERT_GT(bytes_.size(), 10u * format::kFrameTarget / 4);
  for (int tenth = 1; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    const size_t cut = bytes_.size() * static_cast<size_t>(tenth) / 10;
    std::string problem;
    const auto records = read(
        std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<long>(cut)), &problem);
    EXPECT_NE(problem.find(path_ + ": truncated at offset "), std::string::npos) << problem;
    // Every whole frame before the cut is kept, and no record of the torn one.
    EXPECT_GT(records.size(), 0u);
    EXPECT_LT(records.size(), static_cast<size_t>(kMessages));
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].timeNs, i);
    // At most the torn frame is lost: its records, its header and the file header.
    EXPECT_LT(cut - records.size() * kRecordSize, format::kFrameTarget + kRecordSize + 64);
  }
}

TEST_F(DamagedRecording, CutAtAFrameBoundaryLacksItsEndRecord) {
  // The first frame ends after its header and stored bytes.
  const size_t first = format::kFileHeaderSize + format::kFrameHeaderSize +
                       format::getU32(bytes_.data() + format::kFileHeaderSize + 4);
  std::string problem;
  const auto records = read(
      std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<long>(first)), &problem);
  EXPECT_EQ(problem, path_ + ": truncated at offset " + std::to_string(first) +
                         ": the recording ends without its end record (the tool stopped or the "
                         "file was cut)");
  EXPECT_GT(records.size(), 0u);
}

TEST_F(DamagedRecording, AFlippedByteFailsItsFramesChecksum) {
  // A byte in the middle of the file: inside some frame's stored records.
  std::vector<uint8_t> bytes = bytes_;
  const size_t at = bytes.size() / 2;
  bytes[at] ^= 0x10;
  std::string problem;
  const auto records = read(bytes, &problem);
  EXPECT_NE(problem.find(": corrupt at offset "), std::string::npos) << problem;
  EXPECT_NE(problem.find("checksum does not match"), std::string::npos) << problem;
  const size_t offset = std::stoul(problem.substr(problem.find("offset ") + 7));
  EXPECT_LE(offset, at);
  EXPECT_GT(records.size(), 0u);
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].timeNs, i);
}

struct BadHeader {
  const char *name;
  size_t at;
  uint8_t value;
  const char *problem;  // what follows "<path>: "
};

TEST_F(DamagedRecording, AHeaderThatIsNotOneOfOursIsRefusedAtOnce) {
  const BadHeader cases[] = {
      {"not a recording", 0, 'X', "not an ORVELT recording (no recording header at offset 0)"},
      {"corrupt header", 11, 1, "corrupt at offset 0: the file header's checksum does not match"},
  };
  for (const BadHeader &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = bytes_;
    bytes[c.at] = c.value;
    std::string problem;
    EXPECT_TRUE(read(bytes, &problem).empty());
    EXPECT_EQ(problem, path_ + ": " + c.problem);
  }
}

TEST_F(DamagedRecording, ANewerVersionIsNamed) {
  std::vector<uint8_t> header(std::begin(format::kMagic), std::end(format::kMagic));
  format::putU16(header, kFormatVersion + 1);
  format::putU16(header, format::kFileHeaderSize);
  format::putU32(header, format::crc32(header.data(), header.size()));
  std::vector<uint8_t> bytes = bytes_;
  std::copy(header.begin(), header.end(), bytes.begin());
  std::string problem;
  EXPECT_TRUE(read(bytes, &problem).empty());
  EXPECT_EQ(problem, path_ +
                         ": format version 2 is newer than this tool reads (1): a newer "
                         "orvelt-sim made it");
}

// A message record keeps the bytes up to its last non-zero one and the size that the zeros
// after it fill: a size above the largest message any link carries is corrupt, not filled (a
// 21-byte record claiming 16 MiB cost a millisecond to fill, a small file hours).
TEST(RecordingFormat, AMessageIsNoLargerThanALinkCarries) {
  for (const uint32_t claimed : {uint32_t{1648}, uint32_t{format::kMaxMessageSize},
                                 uint32_t{format::kMaxMessageSize + 1}, uint32_t{16u << 20}}) {
    SCOPED_TRACE(claimed);
    std::vector<uint8_t> body;
    format::putU32(body, 0);  // time, low and high halves
    format::putU32(body, 0);
    format::putU32(body, 0x10401);  // type
    format::putU32(body, claimed);
    body.push_back(7);  // one byte, then zeros
    Record record;
    const bool parsed =
        format::parseRecord(RecordKind::kMessage, body.data(), body.size(), &record);
    EXPECT_EQ(parsed, claimed <= format::kMaxMessageSize);
    if (parsed) {
      EXPECT_EQ(record.bytes.size(), claimed);
      EXPECT_EQ(record.bytes[0], 7);
    }
  }
}

TEST(RecordingFormat, NoRecordingAtAll) {
  test::TempDir dir("recording");
  const struct {
    const char *name;
    std::string content;
  } cases[] = {{"empty", ""}, {"text", "reset\ninfo\n"}, {"short magic", "ORVREC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("f")) << c.content;
    std::string error;
    EXPECT_EQ(Reader::open(dir.file("f"), &error), nullptr);
    EXPECT_EQ(error, dir.file("f") + ": not an ORVELT recording (no recording header at offset 0)");
  }
  std::string error;
  EXPECT_EQ(Reader::open(dir.file("missing"), &error), nullptr);
  EXPECT_EQ(error, "cannot read " + dir.file("missing") + ": No such file or directory");
}

TEST(RecordingWriter, AFullDiskFailsAtOnceAndSaysWhere) {
  std::string error;
  auto writer = Writer::create("/dev/full", &error);
  // The header goes in the first write, which /dev/full refuses; the writer stays failed.
  ASSERT_NE(writer, nullptr) << error;
  EXPECT_TRUE(writer->failed());
  EXPECT_EQ(writer->error(), "cannot write /dev/full at offset 0: No space left on device");
  writer->add(message(1, 2, 3));
  EXPECT_FALSE(writer->flush());
  EXPECT_FALSE(writer->close(0));
}

}  // namespace
}  // namespace orvelt::recording

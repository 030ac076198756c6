// Copyright 2026 The ORVELT Authors.
#include "orvelt_sim/transcript_recorder.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "orvelt_protocol/forwarded_types.h"
#include "orvelt_sim/transcript_format.h"

namespace orvelt::sim {
namespace {

// Turns the traffic between a nanoapp and the runtime into one growing byte buffer of tagged,
// length-prefixed records, which write() stores as a file. event() and release() open an action
// and actionReturned() closes it; the calls a nanoapp makes in between append records of their
// own. Blocks appear as numbers given in order of allocation, not as addresses, so a transcript
// does not depend on where the heap put them. The newest living recorder is the active one, held
// in a pointer that this code shares.
TranscriptRecorder *g_active = nullptr;

// Both bounds match the range of events the nanoapp's own handler forwards; the low byte is the
// sensor type, so 0x0101 is type 1.
constexpr uint16_t kFirstSensorEvent = 0x0101;
constexpr uint16_t kLastSensorEvent = 0x02FE;
constexpr size_t kSensorHeaderSize = sizeof(chreSensorDataHeader);

//! Bytes per reading that the nanoapp reads for a sensor type: 0 where it reads the header
//! alone (occurrences), -1 where it reads nothing at all.
int readingSize(uint32_t sensorType) {
  const protocol::ForwardedType *row = protocol::findForwardedType(sensorType);
  if (row == nullptr) {
    return -1;
  }
  switch (row->payload) {
    case protocol::PayloadKind::kThreeAxis:
      return sizeof(chreSensorThreeAxisData::chreSensorThreeAxisSampleData);
    case protocol::PayloadKind::kFloat:
      return sizeof(chreSensorFloatData::chreSensorFloatSampleData);
    case protocol::PayloadKind::kByte:
      return sizeof(chreSensorByteData::chreSensorByteSampleData);
    case protocol::PayloadKind::kOccurrence:
      break;
  }
  return 0;
}

}  // namespace

//! Appends one record; its length and padding are set when it goes out of scope.
class TranscriptRecorder::Record {
 public:
  // The length is unknown until the fields are in, so a zero holds its place. One Record must
  // close before the next opens on the same buffer, or the outer length would count the inner
  // record too.
  Record(std::vector<uint8_t> &out, transcript_tag tag) : out_(out) {
    u32(tag);
    start_ = out_.size();
    u32(0);
  }
  ~Record() {
    // Counts the payload alone: the tag, the length field and the padding stay out. A 5-byte
    // payload gets length 5 and then three zero bytes, which keeps the next tag on a multiple of
    // 4.
    const auto length = static_cast<uint32_t>(out_.size() - start_ - 4);
    for (size_t i = 0; i < 4; ++i) {
      out_[start_ + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    out_.resize((out_.size() + 3) & ~size_t{3}, 0);
  }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;

  // Keeps the low 32 bits of whatever it is given, so sizes, enums and bools can all be passed
  // directly.
  Record &u32(uint64_t value) { return put(value, 4); }
  Record &u64(uint64_t value) { return put(value, 8); }
  Record &data(const void *bytes, size_t size) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    out_.insert(out_.end(), p, p + size);
    return *this;
  }
  //! Offset in the transcript of the next field.
  size_t offset() const { return out_.size(); }

 private:
  // Writes the low byte first whatever the host's byte order, so transcripts from different
  // machines compare byte for byte.
  Record &put(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return *this;
  }
  std::vector<uint8_t> &out_;
  size_t start_ = 0;
};

// Recorders nest: each remembers the one it displaced and the destructor puts it back, so they
// must be destroyed in reverse order of construction. The 8 bytes written here keep the first
// record 4-byte aligned.
TranscriptRecorder::TranscriptRecorder() : previous_(g_active) {
  const char magic[] = TRANSCRIPT_MAGIC;
  bytes_.assign(magic, magic + 4);
  for (size_t i = 0; i < 4; ++i) {
    bytes_.push_back(static_cast<uint8_t>(TRANSCRIPT_VERSION >> (8 * i)));
  }
  g_active = this;
}

TranscriptRecorder::~TranscriptRecorder() { g_active = previous_; }

TranscriptRecorder *TranscriptRecorder::active() { return g_active; }

uint32_t TranscriptRecorder::blockId(const void *block) const {
  const auto it = blocks_.find(block);
  return it == blocks_.end() ? TRANSCRIPT_UNKNOWN_BLOCK : it->second;
}

// Every call needs a later actionReturned() to bring the depth back.
void TranscriptRecorder::event(uint32_t senderInstanceId, uint16_t eventType,
                               const void *eventData) {
  ++events_;
  ++depth_;
  uint32_t flags = 0;
  chreMessageFromHostData host{};
  const void *data = nullptr;
  size_t size = 0;
  if (eventType == CHRE_EVENT_MESSAGE_FROM_HOST && eventData != nullptr) {
    // For other events the copy stays zeroed, so the record has the same fields whatever the
    // event. A null message still records its stated size, while the payload length is 0.
    std::memcpy(&host, eventData, sizeof(host));
    flags |= TRANSCRIPT_EVENT_HOST_MESSAGE;
    if (host.message == nullptr) {
      flags |= TRANSCRIPT_EVENT_NULL_PAYLOAD;
    } else {
      data = host.message;
      size = host.messageSize;
    }
  } else if (eventType >= kFirstSensorEvent && eventType <= kLastSensorEvent &&
             eventData != nullptr) {
    const int stride = readingSize(eventType & 0xFFu);
    if (stride >= 0) {
      chreSensorDataHeader header;
      std::memcpy(&header, eventData, sizeof(header));
      data = eventData;
      // Three three-axis readings take 16 + 3 * 16 = 64 bytes; an occurrence has stride 0 and
      // keeps just the 16-byte header.
      size = kSensorHeaderSize + size_t{header.readingCount} * static_cast<size_t>(stride);
    }
  }
  Record r(bytes_, TRANSCRIPT_EVENT);
  r.u32(senderInstanceId).u32(eventType).u32(flags).u32(host.messageType).u32(host.messageSize);
  r.u32(host.hostEndpoint).u32(size).data(data, size);
}

void TranscriptRecorder::release(const void *block) {
  ++depth_;
  // The block keeps its number here, since a free() of it may still follow; the temporary Record
  // closes at the end of the statement.
  Record(bytes_, TRANSCRIPT_RELEASE).u32(blockId(block));
}

void TranscriptRecorder::actionReturned() {
  --depth_;
  Record(bytes_, TRANSCRIPT_RETURN);
}

void TranscriptRecorder::alloc(uint32_t size, const void *block) {
  call();
  uint32_t id = TRANSCRIPT_NO_BLOCK;
  if (block != nullptr) {
    // A refused allocation uses up no number. An address the heap hands out again gets a new
    // number, replacing the old entry.
    id = blocksGiven_++;
    blocks_[block] = id;
  }
  Record(bytes_, TRANSCRIPT_ALLOC).u32(size).u32(id);
}

void TranscriptRecorder::free(const void *block) {
  call();
  // The number must be looked up before the erase, or the record would name an unknown block.
  Record(bytes_, TRANSCRIPT_FREE).u32(blockId(block));
  blocks_.erase(block);
}

void TranscriptRecorder::send(const void *block, uint32_t size, uint32_t messageType,
                              bool hasFreeCallback) {
  call();
  Record r(bytes_, TRANSCRIPT_SEND);
  r.u32(blockId(block)).u32(size).u32(messageType).u32(hasFreeCallback);
  // The result is not known yet, so the place of its field is kept. It is an offset because later
  // records may reallocate the buffer and would leave a pointer dangling.
  openSends_.push_back(r.offset());
  r.u32(0).data(block, size);
}

void TranscriptRecorder::sendResult(bool accepted) {
  // Results match sends last in, first out, so a send made while another is pending is answered
  // first. The field was written as 0, so setting its lowest byte is enough.
  if (openSends_.empty()) {
    return;
  }
  bytes_[openSends_.back()] = accepted ? 1 : 0;
  openSends_.pop_back();
}

void TranscriptRecorder::findDefault(uint8_t sensorType, bool result, const uint32_t *handle) {
  call();
  Record(bytes_, TRANSCRIPT_FIND_DEFAULT)
      .u32(sensorType)
      .u32(result)
      .u32(handle != nullptr)
      .u32(handle != nullptr ? *handle : 0);
}

void TranscriptRecorder::sensorInfo(uint32_t handle, bool result, const chreSensorInfo *info) {
  call();
  Record r(bytes_, TRANSCRIPT_SENSOR_INFO);
  r.u32(handle).u32(result).u32(info != nullptr);
  if (info == nullptr) {
    // Fills the same fields as the full record, with an empty name, so a reader needs no second
    // layout.
    r.u32(0).u32(0).u64(0).u32(0);
    return;
  }
  uint8_t flags;  // the bit-fields' byte, right after sensorType
  std::memcpy(&flags, reinterpret_cast<const uint8_t *>(&info->sensorType) + 1, 1);
  r.u32(info->sensorType).u32(flags).u64(info->minInterval);
  if (info->sensorName == nullptr) {
    r.u32(0);
  } else {
    // The terminator is counted, so an empty name has size 1 and a null name size 0.
    const size_t size = std::strlen(info->sensorName) + 1;
    r.u32(size).data(info->sensorName, size);
  }
}

void TranscriptRecorder::samplingStatus(uint32_t handle, bool result,
                                        const chreSensorSamplingStatus *status) {
  call();
  Record r(bytes_, TRANSCRIPT_SAMPLING_STATUS);
  r.u32(handle).u32(result).u32(status != nullptr);
  uint8_t enabled = 0;
  if (status != nullptr) {
    // Copies the raw byte rather than reading a bool, so a value other than 0 or 1 reaches the
    // transcript unchanged.
    std::memcpy(&enabled, &status->enabled, 1);
  }
  r.u64(status ? status->interval : 0).u64(status ? status->latency : 0).u32(enabled);
}

void TranscriptRecorder::configure(uint32_t handle, uint8_t mode, uint64_t interval,
                                   uint64_t latency, bool result) {
  call();
  Record(bytes_, TRANSCRIPT_CONFIGURE).u32(handle).u32(mode).u64(interval).u64(latency).u32(result);
}

bool TranscriptRecorder::write(const std::string &path, std::string *error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  // Closing first flushes the buffer, so a failure that shows only then, such as a full disk, is
  // still caught by the check. A failed open ends up there too.
  out.close();
  if (!out) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace orvelt::sim

// Copyright 2026 The ORVELT Authors.
//
// Two builds compared by what the host receives (diff.h). Build A's messages go to a
// recording in a temporary file as it runs; build B's are compared with them as they arrive,
// so that memory stays flat however long the session.
#include "orvelt_compare/diff.h"

#include <stdlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "orvelt_host/protocol.h"
#include "orvelt_recording/recording.h"
#include "run_build.h"

namespace orvelt::compare {
namespace {

using session::HostMessage;

// Runs a session through build A, then build B, and turns the two message streams into a
// DiffResult that can be written as text or JSON. diffBuilds() keeps A's lines and messages in a
// temporary recording, then hands B's messages to Comparison as they arrive; it merges them with
// A's through Recorded, a reader with one message of look-ahead. The order matters: A's recording
// is closed before it is read, and finish() runs after B's session has ended. Ignored names are
// matched with sample indices stripped, by the same helper that builds the list of accepted names.
constexpr uint32_t kAnyResponseType = 0x10001;
constexpr uint32_t kAnyBatchType = 0x101;
constexpr char kTime[] = "time";

// "samples[3].x" as --ignore names every sample's: "samples.x".
std::string withoutIndices(const std::string &field) {
  std::string out;
  bool inIndex = false;
  for (const char c : field) {
    if (c == '[') {
      inIndex = true;
    } else if (c == ']') {
      inIndex = false;
    } else if (!inIndex) {
      out += c;
    }
  }
  return out;
}

// Every name --ignore takes: each field of a response and a batch, and the groups they are in.
const std::set<std::string> &ignorableNames() {
  // Built once, on the first call. The walk goes byte by byte, so a field several bytes wide comes
  // up repeatedly and the set keeps one copy.
  static const std::set<std::string> names = [] {
    std::set<std::string> all{kTime};
    const auto add = [&all](uint32_t type, size_t size) {
      for (size_t offset = 0; offset < size; ++offset) {
        const std::string field = withoutIndices(host::fieldAt(type, offset));
        // Adds each enclosing group before the field itself: "samples.x" gives "samples", then
        // "samples.x".
        for (size_t dot = field.find('.'); dot != std::string::npos;
             dot = field.find('.', dot + 1)) {
          all.insert(field.substr(0, dot));
        }
        all.insert(field);
      }
    };
    add(kAnyResponseType, host::kResponseSize);
    add(kAnyBatchType, host::kBatchSize);
    return all;
  }();
  return names;
}

bool ignoredField(const std::vector<std::string> &ignore, const std::string &field) {
  const std::string plain = withoutIndices(field);
  for (const std::string &name : ignore) {
    // The added dot keeps a group from matching a longer name that merely starts the same: "si"
    // matches "si.sensorName" but would not match "size".
    if (plain == name || plain.compare(0, name.size() + 1, name + ".") == 0) {
      return true;
    }
  }
  return false;
}

// A's messages read back from its recording, in order, with the line each came under.
class Recorded {
 public:
  explicit Recorded(recording::Reader &reader) : reader_(reader) {}
  // Returns the next message without consuming it, so repeated calls give the same record until
  // take(). Line records passed on the way update line_, which therefore belongs to the message
  // returned. The pointer is into record_ and the next read overwrites it. A null means the reader
  // gave no more, whether at the end or on a read problem, so the caller has to check problem().
  const recording::Record *peek() {
    while (!have_ && reader_.next(&record_)) {
      if (record_.kind == recording::RecordKind::kLine) {
        line_ = record_.text2;
      } else if (record_.kind == recording::RecordKind::kMessage) {
        have_ = true;
      }
    }
    return have_ ? &record_ : nullptr;
  }
  void take() {
    have_ = false;
    // Counts messages, not line records, so it is the place of A's next message.
    ++index_;
  }
  uint64_t index() const { return index_; }
  const std::string &line() const { return line_; }

 private:
  recording::Reader &reader_;
  recording::Record record_;
  std::string line_;
  bool have_ = false;
  uint64_t index_ = 0;
};

class Comparison {
 public:
  Comparison(const DiffOptions &options, DiffResult *result)
      : options_(options), result_(result), timeIgnored_(ignoredField(options.ignore, kTime)) {}

  // One step of a merge by receive time, which relies on both streams coming in time order. With A
  // at 10 and 20, a B message at 20 first reports A's 10 as A's alone, then pairs with 20. A B
  // message at 15 also reports A's 10, but is then B's alone, and A's 20 stays for a later
  // message. Messages with equal times pair in order of arrival. When time is ignored, messages
  // pair purely by position.
  void onB(Recorded &a, const HostMessage &b, const std::string &line) {
    const uint64_t indexB = result_->messagesB++;
    for (const recording::Record *r;
         (r = a.peek()) != nullptr && !timeIgnored_ && r->timeNs < b.receiveTimeNs;) {
      onlyA(a, indexB);
    }
    const recording::Record *r = a.peek();
    if (r != nullptr && (timeIgnored_ || r->timeNs == b.receiveTimeNs)) {
      compare(*r, a.index(), b, indexB, line);
      a.take();
      return;
    }
    // Here A has run out or its next message is later. That message is not taken, since a later
    // one of B's may still match it.
    MessageDifference d;
    d.side = MessageDifference::Side::kOnlyB;
    d.indexA = a.index();
    d.indexB = indexB;
    d.timeB = b.receiveTimeNs;
    d.typeB = b.type;
    d.sizeB = b.size;
    d.line = line;
    add(std::move(d));
  }

  // Reports what is left of A once B has sent its last message; called earlier, it would take
  // messages that B could still match.
  void finish(Recorded &a) {
    while (a.peek() != nullptr) {
      onlyA(a, result_->messagesB);
    }
  }

 private:
  void onlyA(Recorded &a, uint64_t indexB) {
    // A reference into the reader's own record, so everything needed is copied before take(). The
    // caller has already seen a non-null peek().
    const recording::Record &r = *a.peek();
    MessageDifference d;
    d.side = MessageDifference::Side::kOnlyA;
    d.indexA = a.index();
    d.indexB = indexB;
    d.timeA = r.timeNs;
    d.typeA = r.type;
    d.sizeA = r.bytes.size();
    d.line = a.line();
    add(std::move(d));
    a.take();
  }

  void compare(const recording::Record &a, uint64_t indexA, const HostMessage &b, uint64_t indexB,
               const std::string &line) {
    MessageDifference d;
    d.indexA = indexA;
    d.indexB = indexB;
    d.timeA = a.timeNs;
    d.timeB = b.receiveTimeNs;
    d.typeA = a.type;
    d.typeB = b.type;
    d.sizeA = a.bytes.size();
    d.sizeB = b.size;
    d.line = line;
    // Walks to the end of the longer message. Past the end of the shorter one its byte is -1,
    // which equals no real byte, so with sizes 10 and 12 offsets 10 and 11 both differ.
    const size_t size = std::max(d.sizeA, d.sizeB);
    for (size_t offset = 0; offset < size; ++offset) {
      const int byteA = offset < d.sizeA ? a.bytes[offset] : -1;
      const int byteB = offset < d.sizeB ? b.data[offset] : -1;
      if (byteA == byteB) {
        continue;
      }
      // Looked up just for bytes that differ, and by A's type even when B's type is another.
      const std::string field = host::fieldAt(a.type, offset);
      // Bytes of an ignored field are neither listed nor counted.
      if (!options_.ignore.empty() && ignoredField(options_.ignore, field)) {
        continue;
      }
      if (d.bytes.size() < options_.bytesListed) {
        d.bytes.push_back({offset, field, byteA, byteB});
      }
      ++d.bytesDiffering;
    }
    // Type and size are tested apart from the bytes, so a pair of unequal sizes is reported even
    // when the extra bytes all lie in ignored fields.
    if (d.typeA != d.typeB || d.bytesDiffering > 0 || d.sizeA != d.sizeB) {
      add(std::move(d));
    }
  }

  // Counts every difference but keeps just the first options_.listed of them, in the order found,
  // so memory stays bounded and the front of the list is the earliest.
  void add(MessageDifference &&d) {
    ++result_->differences;
    if (result_->listed.size() < options_.listed) {
      result_->listed.push_back(std::move(d));
    }
  }

  const DiffOptions &options_;
  DiffResult *result_;
  const bool timeIgnored_;
};

// A file in a temporary folder of its own, both removed when it goes.
class TempFile {
 public:
  explicit TempFile(const char *name) {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "orvelt-diff-XXXXXX").string();
    // mkdtemp() replaces the X's in the buffer, so pattern then holds the real folder name. On
    // failure both members stay empty: the destructor removes nothing, and diffBuilds() sees the
    // empty path.
    if (mkdtemp(pattern.data()) != nullptr) {
      folder_ = pattern;
      path_ = folder_ + "/" + name;
    }
  }
  ~TempFile() {
    if (!folder_.empty()) {
      std::error_code ec;
      // The error_code form does not throw on a file system error, which matters in a destructor.
      std::filesystem::remove_all(folder_, ec);
    }
  }
  const std::string &path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

std::string typeName(uint32_t type) {
  char text[64];
  // A batch carries its sensor type in the low byte: 0x101 prints as "batch 0x0101" and the short
  // name of sensor type 1. Other types go by command name, or by number when they have none.
  if (host::kindOf(type) == host::MessageKind::Batch) {
    std::snprintf(text, sizeof(text), "batch 0x%04" PRIx32 " %s", type,
                  host::sensorTypeShortName(static_cast<int32_t>(type & 0xFFu)));
  } else if (const char *name = host::commandName(type)) {
    std::snprintf(text, sizeof(text), "%s", name);
  } else {
    std::snprintf(text, sizeof(text), "type 0x%" PRIx32, type);
  }
  return text;
}

std::string seconds(uint64_t ns) {
  char text[40];
  // Integer arithmetic keeps every nanosecond: 1500000000 gives "1.500000000".
  std::snprintf(text, sizeof(text), "%" PRIu64 ".%09" PRIu64, ns / 1000000000u, ns % 1000000000u);
  return text;
}

std::string byteText(int value) {
  if (value < 0) {
    return "none";
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%02x", static_cast<unsigned>(value & 0xFF));
  return text;
}

}  // namespace

std::string ignorableFields() {
  std::string text;
  for (const std::string &name : ignorableNames()) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

std::string checkIgnored(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    // Names must match the list exactly, and the list has no indices: "samples.x" is accepted,
    // "samples[3].x" is not.
    if (ignorableNames().count(name) == 0) {
      return "'" + name + "' is no field of a response or a batch (" + ignorableFields() + ")";
    }
  }
  return "";
}

// The counters in result are added to, not reset, so pass a fresh DiffResult.
int diffBuilds(const DiffOptions &options, const SessionSource &source, DiffResult *result,
               std::string *error) {
  // Declared before the writer and the reader, so the folder is removed after both are gone.
  TempFile temp("a.orvrec");
  if (temp.path().empty()) {
    *error = "cannot make a temporary file for build A's messages";
    return 2;
  }
  {
    std::unique_ptr<recording::Writer> writer = recording::Writer::create(temp.path(), error);
    if (writer == nullptr) {
      return 2;
    }
    BuildRun run;
    run.nanoapp = options.nanoappA;
    run.seed = options.seed;
    // Each line is written as it starts, ahead of the messages it brings; that order is how
    // Recorded knows which line a message came under.
    run.onLine = [&writer](const std::string &line) {
      recording::Record record;
      record.kind = recording::RecordKind::kLine;
      record.text2 = line;
      writer->add(record);
    };
    run.onMessage = [&writer, result](const HostMessage &message, const std::string &) {
      writer->addMessage(message);
      ++result->messagesA;
    };
    std::string why;
    result->statusA = runBuild(run, source, &why);
    // Status 2 means the session could not be run properly. Other statuses, such as that of a
    // failed expect, are kept in the result and the comparison goes on.
    if (!why.empty() || result->statusA == 2) {
      *error = "A (" + options.nanoappA + "): " + (why.empty() ? "the session's input" : why);
      return 2;
    }
    if (!writer->close(0)) {
      *error = "cannot keep build A's messages: " + writer->error();
      return 2;
    }
  }
  std::unique_ptr<recording::Reader> reader = recording::Reader::open(temp.path(), error);
  if (reader == nullptr) {
    return 2;
  }
  Recorded a(*reader);
  Comparison comparison(options, result);
  BuildRun run;
  run.nanoapp = options.nanoappB;
  run.seed = options.seed;
  run.onMessage = [&comparison, &a](const HostMessage &message, const std::string &line) {
    comparison.onB(a, message, line);
  };
  std::string why;
  result->statusB = runBuild(run, source, &why);
  if (!why.empty() || result->statusB == 2) {
    *error = "B (" + options.nanoappB + "): " + (why.empty() ? "the session's input" : why);
    return 2;
  }
  comparison.finish(a);
  // To Recorded, a failed read looks like the end of A's messages and would make the rest of B's
  // look unmatched, so this comes before the verdict.
  if (!reader->problem().empty()) {
    *error = "cannot read build A's messages back: " + reader->problem();
    return 2;
  }
  return result->differences == 0 ? 0 : 1;
}

void writeDiffText(std::ostream &out, const DiffResult &result) {
  if (result.differences == 0) {
    out << "the builds agree: " << result.messagesA << " messages, byte for byte\n";
    return;
  }
  const MessageDifference &d = result.listed.front();
  using Side = MessageDifference::Side;
  out << "first difference: ";
  if (d.side == Side::kOnlyA) {
    out << "t=" << seconds(d.timeA) << " message " << d.indexA << " of A (" << typeName(d.typeA)
        << ", " << d.sizeA << " bytes): B sent none then\n";
  } else if (d.side == Side::kOnlyB) {
    out << "t=" << seconds(d.timeB) << " message " << d.indexB << " of B (" << typeName(d.typeB)
        << ", " << d.sizeB << " bytes): A sent none then\n";
  } else {
    // One index serves both builds: everything before the first difference was paired, so indexA
    // and indexB are equal here.
    out << "t=" << seconds(d.timeA) << " message " << d.indexA << " (" << typeName(d.typeA);
    if (d.typeB != d.typeA) {
      out << " in A, " << typeName(d.typeB) << " in B";
    }
    out << ")";
    // The list is empty when the pair differs in type or size but in no byte outside the ignored
    // fields.
    if (!d.bytes.empty()) {
      const ByteDifference &first = d.bytes.front();
      out << " offset " << first.offset;
      if (!first.field.empty()) {
        out << " (" << first.field << ")";
      }
      out << ": A " << byteText(first.a) << ", B " << byteText(first.b);
    }
    out << "; " << d.bytesDiffering << " byte(s) differ";
    if (d.sizeA != d.sizeB) {
      out << ", sizes " << d.sizeA << " and " << d.sizeB;
    }
    out << "\n";
  }
  if (!d.line.empty()) {
    out << "  after " << d.line << "\n";
  }
  out << result.differences << " difference(s); A sent " << result.messagesA << " messages, B "
      << result.messagesB << "\n";
}

void writeDiffJson(std::ostream &out, const DiffResult &result) {
  using nlohmann::json;
  json listed = json::array();
  for (const MessageDifference &d : result.listed) {
    json item;
    item["side"] = d.side == MessageDifference::Side::kBoth    ? "both"
                   : d.side == MessageDifference::Side::kOnlyA ? "A"
                                                               : "B";
    item["indexA"] = d.indexA;
    item["indexB"] = d.indexB;
    // Keys of the side that sent nothing are left out, so their default zeros cannot be read as a
    // real time or size.
    if (d.side != MessageDifference::Side::kOnlyB) {
      item["recvA_ns"] = d.timeA;
      item["typeA"] = d.typeA;
      item["typeNameA"] = typeName(d.typeA);
      item["sizeA"] = d.sizeA;
    }
    if (d.side != MessageDifference::Side::kOnlyA) {
      item["recvB_ns"] = d.timeB;
      item["typeB"] = d.typeB;
      item["typeNameB"] = typeName(d.typeB);
      item["sizeB"] = d.sizeB;
    }
    item["line"] = d.line;
    item["bytesDiffering"] = d.bytesDiffering;
    json bytes = json::array();
    for (const ByteDifference &b : d.bytes) {
      bytes.push_back({{"offset", b.offset},
                       {"field", b.field},
                       {"a", b.a < 0 ? json(nullptr) : json(b.a)},
                       {"b", b.b < 0 ? json(nullptr) : json(b.b)}});
    }
    item["bytes"] = std::move(bytes);
    listed.push_back(std::move(item));
  }
  json record{{"kind", "diff"},
              {"equal", result.differences == 0},
              {"messagesA", result.messagesA},
              {"messagesB", result.messagesB},
              {"differences", result.differences},
              {"listed", std::move(listed)}};
  // One line of output. Invalid UTF-8 in a string, such as a session line's text, becomes the
  // replacement character; by default dump() would throw.
  out << record.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

}  // namespace orvelt::compare

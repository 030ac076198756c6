// Copyright 2026 The ORVELT Authors.
#include "terminal_safe.h"

#include <cstdio>

namespace orvelt::tool {
namespace {

void escapeByte(unsigned char byte, std::string *out) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  *out += hex;
}

// The length of the UTF-8 sequence that starts with lead, 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
  return lead < 0x80                    ? 1
         : lead >= 0xC2 && lead <= 0xDF ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 0;
}

// Escapes text[0, size) into out and returns how many bytes it took: all of them when
// complete, else up to a UTF-8 sequence cut at the end, which waits for more.
size_t escapeInto(const char *text, size_t size, bool complete, std::string *out) {
  size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
        escapeByte(byte, out);
      } else {
        *out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const size_t length = sequenceLength(byte);
    if (length != 0 && i + length > size && !complete) {
      bool prefix = true;  // every byte there is a continuation so far
      for (size_t k = i + 1; k < size; ++k) {
        prefix = prefix && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
      }
      if (prefix) {
        return i;
      }
    }
    bool valid = length != 0 && i + length <= size;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
    const bool c1 =
        valid && length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (!valid || c1) {
      escapeByte(byte, out);
      ++i;
      continue;
    }
    out->append(text + i, length);
    i += length;
  }
  return size;
}

}  // namespace

std::string terminalSafe(const std::string &text) {
  std::string out;
  escapeInto(text.data(), text.size(), true, &out);
  return out;
}

TerminalSafeStream::TerminalSafeStream(std::ostream &stream)
    : stream_(stream), target_(stream.rdbuf(this)) {}

TerminalSafeStream::~TerminalSafeStream() {
  pass(true);
  stream_.rdbuf(target_);
}

void TerminalSafeStream::pass(bool complete) {
  std::string out;
  const size_t taken = escapeInto(pending_.data(), pending_.size(), complete, &out);
  pending_.erase(0, taken);
  target_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

TerminalSafeStream::int_type TerminalSafeStream::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    pending_ += traits_type::to_char_type(c);
    pass(false);
  }
  return traits_type::not_eof(c);
}

std::streamsize TerminalSafeStream::xsputn(const char *s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  pass(false);
  return n;
}

int TerminalSafeStream::sync() {
  pass(false);
  return target_->pubsync();
}

}  // namespace orvelt::tool

// Copyright 2026 The ORVELT Authors.
//
// A session's lines, streamed from a file or standard input a buffer at a time: nothing is
// read whole, a line has a bound, and a read error keeps its reason.
#ifndef ORVELT_SESSION_SCRIPT_READER_H_
#define ORVELT_SESSION_SCRIPT_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvelt::session {

class ScriptReader {
 public:
  //! The longest line read, newline excluded; a session line is a few dozen bytes.
  static constexpr size_t kMaxLine = 65536;

  //! Reads fd, which stays open (standard input).
  explicit ScriptReader(int fd);
  //! Opens path for reading; null (and why in *error, e.g. "Is a directory") when it cannot.
  static std::unique_ptr<ScriptReader> open(const std::string &path, std::string *error);
  ~ScriptReader();
  ScriptReader(const ScriptReader &) = delete;
  ScriptReader &operator=(const ScriptReader &) = delete;

  //! The next line, without its newline (a last line without one too). False at the end and
  //! when reading stops early: then error() says why.
  bool next(std::string *line);
  //! Empty at a clean end; else the read error's reason, or the line over kMaxLine named.
  const std::string &error() const { return error_; }

 private:
  ScriptReader(int fd, bool owned);

  int fd_;
  bool owned_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  int number_ = 0;
  std::string error_;
};

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_SCRIPT_READER_H_

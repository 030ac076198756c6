// Copyright 2026 The ORVELT Authors.
//
// The verbs that swap the nanoapp under test: load FILE puts a new build in place of the one
// running (fresh: forwarding on, nothing configured), unload takes it away, over any link that
// can do either. What becomes of a stream when its nanoapp goes is then for expect to judge.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "text.h"

namespace orvelt::session {
namespace {

//! A file larger than this is no nanoapp: it is not read.
constexpr off_t kMaxNanoappFile = off_t{64} << 20;

// The whole file into *bytes; false with *error saying why it cannot be read.
bool readNanoappFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  // Non-blocking, so that a FIFO named here is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
  } else if (st.st_size > kMaxNanoappFile) {
    *error = std::to_string(st.st_size) + " bytes, larger than any nanoapp";
  } else {
    bytes->resize(static_cast<size_t>(st.st_size));
    for (size_t done = 0; error->empty() && done < bytes->size();) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        *error = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return error->empty();
}

}  // namespace

bool Engine::loadNanoapp(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readNanoappFile(path, &bytes, &error)) {
    fail("load: cannot read " + text::clip(path) + ": " + error);
    return false;
  }
  if (!link_->loadNanoapp(bytes, &error)) {
    fail("load: " + text::clip(path) + " is not loaded: " + error);
    return false;
  }
  forwarding_ = true;  // a fresh nanoapp forwards from its start
  last_.reset();
  note("loaded " + text::clip(path) + " (" + std::to_string(bytes.size()) +
       " bytes) in place of the nanoapp that ran");
  return true;
}

bool Engine::unloadNanoapp() {
  std::string error;
  if (!link_->unloadNanoapp(&error)) {
    fail("unload: " + error);
    return false;
  }
  last_.reset();
  note("unloaded the nanoapp; its sensor requests are released");
  return true;
}

bool loadVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() != 2) {
    engine.fail("load: expected one nanoapp file (load build/orvelt.so)");
    return false;
  }
  return engine.loadNanoapp(line.words[1]);
}

bool unloadVerb(Engine &engine, const ScriptLine &line) {
  if (line.words.size() != 1) {
    engine.fail("unload: takes no arguments");
    return false;
  }
  return engine.unloadNanoapp();
}

}  // namespace orvelt::session

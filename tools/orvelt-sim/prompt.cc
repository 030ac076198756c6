// Copyright 2026 The ORVELT Authors.
#include "prompt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "orvelt_session/interrupt.h"
#include "orvelt_session/script.h"

#ifdef ORVELT_HAVE_EDITLINE
#include <editline/readline.h>
#endif

namespace orvelt::tool {

namespace {

// The sensor names a line may use: every type the session has a short name for.
const std::vector<std::string> &sensorNames() {
  // Built on the first call and kept, since the names do not change between completions.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int type = 1; type <= 255; ++type) {
      std::string name = session::sensorTypeName(static_cast<uint8_t>(type));
      // Names that begin with "type" are left out of the offers.
      if (name.rfind("type", 0) != 0) {
        all.push_back(std::move(name));
      }
    }
    return all;
  }();
  return names;
}

}  // namespace

std::vector<std::string> completions(const std::string &line, size_t start) {
  // substr throws when its start is past the end, so start is held to the line's length.
  start = std::min(start, line.size());
  const std::string prefix = line.substr(start);
  const size_t first = line.find_first_not_of(" \t");
  // True for a blank line, and when nothing but blanks comes before the word.
  const bool firstWord = first == std::string::npos || first >= start;
  // The word right after help completes to verbs: in "help ex" the first non-blank after byte 4 is
  // at 5, the word's start. In "help x ex" it is 5 but the word starts at 7, so sensor names are
  // offered.
  const bool afterHelp = !firstWord && line.compare(first, 4, "help") == 0 &&
                         line.find_first_not_of(" \t", first + 4) == start;
  std::vector<std::string> found;
  if (firstWord || afterHelp) {
    for (const session::VerbInfo &verb : session::verbs()) {
      if (std::strncmp(verb.name, prefix.c_str(), prefix.size()) == 0) {
        found.emplace_back(verb.name);
      }
    }
    return found;
  }
  for (const std::string &name : sensorNames()) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

#ifdef ORVELT_HAVE_EDITLINE
namespace {

std::vector<std::string> offered;  // the current word's completions, handed out one a call

// The library calls this with state 0 for a new word, then nonzero until it returns null. It frees
// each string, hence the strdup.
char *nextCompletion(const char *, int state) {
  static size_t next = 0;
  if (state == 0) {
    next = 0;
  }
  return next < offered.size() ? strdup(offered[next++].c_str()) : nullptr;
}

char **complete(const char *text, int start, int end) {
  // The line is cut at the cursor, since completions takes the word to run to the end of its line.
  offered = completions(std::string(rl_line_buffer, static_cast<size_t>(end)),
                        static_cast<size_t>(start));
  rl_attempted_completion_over = 1;  // no file names when nothing matches
  return rl_completion_matches(text, nextCompletion);
}

// Whether the line holds anything, told from the keys read (readline keeps the line to itself
// until it returns, and a signal ends it empty): printable keys add, erasing keys take away,
// escape sequences (cursor keys) do neither.
struct TypedKeys {
  size_t length = 0;
  int escape = 0;  // 1 after ESC, 2 inside ESC [ ... up to its final byte
  void key(unsigned char c) {
    if (escape == 1) {
      escape = c == '[' || c == 'O' ? 2 : 0;
    } else if (escape == 2) {
      escape = c >= 0x40 && c <= 0x7e ? 0 : 2;
    } else if (c == 0x1b) {
      escape = 1;
    } else if (c == 0x7f || c == 0x08) {
      length -= length > 0 ? 1 : 0;
    } else if (c == 0x15 || c == '\n' || c == '\r') {
      length = 0;  // Ctrl-U, or the line ends
    } else if (c >= 0x20) {
      ++length;
    }
  }
};
TypedKeys typed;
bool cancelledTyping = false;  // a signal ended the line with something typed

// Reads the next key; a signal (Ctrl-C) ends the line.
int nextKey(FILE *) {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      typed.key(c);
      return c;
    }
    if (n < 0 && errno == EINTR) {
      if (!session::interruptRequested()) {
        continue;
      }
      cancelledTyping = typed.length > 0;
    }
    return EOF;
  }
}

}  // namespace
#endif

PromptRead readTerminalLine(std::string *line) {
#ifdef ORVELT_HAVE_EDITLINE
  rl_attempted_completion_function = complete;
  rl_getc_function = nextKey;
  typed = TypedKeys{};
  cancelledTyping = false;
  char *text = readline("orvelt> ");
  if (text == nullptr) {
    if (!session::interruptRequested()) {
      return PromptRead::kEnd;
    }
    *line = cancelledTyping ? "..." : "";  // what was typed is gone: only whether it was
    return PromptRead::kCancelled;
  }
  *line = text;
  if (!line->empty()) {
    add_history(text);
  }
  std::free(text);
  return PromptRead::kLine;
#else
  std::cerr << "orvelt> " << std::flush;
  line->clear();
  if (std::getline(std::cin, *line)) {
    return PromptRead::kLine;
  }
  if (!session::interruptRequested()) {
    return PromptRead::kEnd;
  }
  std::cin.clear();
  return PromptRead::kCancelled;
#endif
}

}  // namespace orvelt::tool

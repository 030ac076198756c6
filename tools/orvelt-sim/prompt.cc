// Copyright 2026 The ORVELT Authors.
#include "prompt.h"

#include <cstdlib>
#include <iostream>

#ifdef ORVELT_HAVE_EDITLINE
#include <editline/readline.h>
#endif

namespace orvelt::tool {

bool readTerminalLine(std::string *line) {
#ifdef ORVELT_HAVE_EDITLINE
  char *text = readline("orvelt> ");
  if (text == nullptr) {
    return false;
  }
  *line = text;
  if (!line->empty()) {
    add_history(text);
  }
  std::free(text);
  return true;
#else
  std::cerr << "orvelt> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, *line));
#endif
}

}  // namespace orvelt::tool

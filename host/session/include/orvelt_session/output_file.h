// Copyright 2026 The ORVELT Authors.
//
// The files a session writes (a recording, CSV files, a JUnit report), opened so that nothing
// but the file named is touched: a final symbolic link is not followed (another user's link in
// a shared folder would redirect a root session's output), what is not a regular file is
// refused (a FIFO would block, a device be written to), a file another session is writing is
// refused (two recordings into one file lose one), and a file the session reads is refused.
#ifndef ORVELT_SESSION_OUTPUT_FILE_H_
#define ORVELT_SESSION_OUTPUT_FILE_H_

#include <string>
#include <utility>
#include <vector>

namespace orvelt::session {

//! Opens path for writing, created (mode 0644 less the umask) or emptied, without blocking and
//! with an exclusive lock held for as long as the descriptor is open; the descriptor, or -1
//! and why not (without the path): "a symbolic link, not followed", "not a regular file" (a
//! FIFO, a socket, a block device; a character device such as /dev/null is written as named),
//! "another session is writing it", or the system's reason.
int openOutputFile(const std::string &path, std::string *why);

//! Why an output is one of the inputs (the same file by device and inode, whatever its name),
//! or empty. outputs are (option, path) pairs, e.g. ("--record", "s.session"); paths that do
//! not exist yet, or are empty, are no input.
std::string outputIsInput(const std::vector<std::pair<std::string, std::string>> &outputs,
                          const std::vector<std::string> &inputs);

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_OUTPUT_FILE_H_

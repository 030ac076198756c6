// Copyright 2026 The ORVELT Authors.
#include "html_page.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

// Turns JSON lines into an HTML page by running the Python module orvelt.report as a child
// process. open() checks the interpreter and makes the temporary file, the caller fills it through
// lines(), and write() closes it, starts the child and waits for its exit. temporary_ ties the
// steps together: open() sets it, write() passes it on and the destructor removes the file.
// environ is declared here because POSIX leaves that to the program; write() copies it for the
// child.
extern char **environ;

namespace orvelt::tool {
namespace {

namespace fs = std::filesystem;

// The build tree's package (build/python beside build/orvelt-sim), for a tool run from the
// build tree; an installed tool leaves it to the interpreter's own path.
std::string buildTreePackage() {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (failure) {
    return "";
  }
  const fs::path package = self.parent_path() / "python";
  return fs::exists(package / "orvelt" / "__init__.py", failure) ? package.string() : "";
}

bool runnable(const std::string &program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0;
  }
  const char *path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    // After the last colon find() gives npos, which min() cuts to the length. "/bin:/usr/bin"
    // gives the ranges 0 to 4 and 5 to 13; start is then 14, past the length 13, and the loop
    // ends.
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string pageInterpreter() {
  const char *named = std::getenv("ORVELT_PYTHON");
  // A variable that is set but empty counts as not set.
  if (named != nullptr && *named != '\0') {
    return named;
  }
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

HtmlPage::~HtmlPage() {
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

bool HtmlPage::open(std::string *error) {
  const std::string interpreter = pageInterpreter();
  // Checked before any lines are gathered, so that a missing interpreter is known at the start and
  // not after the whole run.
  if (!runnable(interpreter)) {
    *error = "--html: the page is written by " + interpreter +
             " -m orvelt.report, and it cannot be run (set ORVELT_PYTHON)";
    return false;
  }
  std::error_code failure;
  fs::path folder = fs::temp_directory_path(failure);
  if (failure) {
    folder = "/tmp";
  }
  std::string name = (folder / "orvelt-html-XXXXXX.jsonl").string();
  // mkstemps writes the chosen name over the X's, so it needs a writable copy with a null at the
  // end. The 6 is the length of ".jsonl", the suffix it must keep.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), 6);
  if (fd < 0) {
    *error =
        "--html: cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  temporary_ = buffer.data();
  lines_.open(temporary_, std::ios::out | std::ios::trunc);
  if (!lines_) {
    *error = "--html: cannot write " + temporary_;
    return false;
  }
  return true;
}

bool HtmlPage::write(const std::string &title, std::string *error) {
  // Closing flushes the last lines, so the child reads a complete file. The check after it also
  // catches an earlier failed write, as the stream keeps its fail state.
  lines_.close();
  if (lines_.fail()) {
    *error = "--html: cannot write " + temporary_ + " (the lines the page is made from)";
    return false;
  }
  const std::string interpreter = pageInterpreter();
  std::vector<std::string> words = {interpreter, "-m",    "orvelt.report", temporary_,
                                    "-o",        output_, "--title",       title};
  std::vector<char *> argv;
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  const std::string package = buildTreePackage();
  for (char **entry = environ; *entry != nullptr; ++entry) {
    // The inherited PYTHONPATH is left out only when a new one is added below, so that the child
    // does not get two. The 11 counts the equals sign too.
    if (package.empty() || std::strncmp(*entry, "PYTHONPATH=", 11) != 0) {
      environment.emplace_back(*entry);
    }
  }
  if (!package.empty()) {
    const char *path = std::getenv("PYTHONPATH");
    environment.push_back("PYTHONPATH=" + package +
                          (path != nullptr && *path != '\0' ? std::string(":") + path : ""));
  }
  // Built only after the last entry is added: growing environment could move its strings and leave
  // these pointers dangling.
  std::vector<char *> envp;
  for (std::string &entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  // Its "wrote FILE" would mix with the session's output; its errors go to ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed =
      posix_spawnp(&child, interpreter.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so strerror gets that and not errno.
  if (failed != 0) {
    *error = "--html: cannot run " + interpreter + ": " + std::strerror(failed);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit with 0 counts as written. A program that cannot be executed may also show
  // up here, as exit code 127, rather than as a spawn error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "--html: " + output_ + " was not written (" + interpreter + " -m orvelt.report " +
             (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                : std::string("was stopped by a signal")) +
             ")";
    return false;
  }
  return true;
}

}  // namespace orvelt::tool

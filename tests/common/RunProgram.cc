/*
 * Runs child programs with posix_spawn and turns their wait status into a plain exit code.
 * runProgram builds the child's arguments and environment, points its standard streams at
 * /dev/null and two pipes, drains both pipes through collect, and only then reaps the child.
 * startProgram and waitForExit are the pair without redirection: the first hands back a process
 * id, which the caller passes to the second to reap it.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vesk_test {
namespace {

// Both ends of a pipe, closed when the object ends.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the original descriptors out of the child; the copies that adddup2 makes
    // on 1 and 2 do not carry the flag and stay open there.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() { closeBoth(); }
  void closeEnd(int which) {
    if (ends[which] >= 0) close(ends[which]);
    // Marks the end as closed, so that the destructor does not close it again after an explicit
    // closeEnd; by then the number may belong to another file.
    ends[which] = -1;
  }
  void closeBoth() {
    closeEnd(0);
    closeEnd(1);
  }
};

std::vector<std::string> environmentFor(const ProgramEnvironment& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = changes.set.count(name) != 0;
    for (const auto& gone : changes.unset) replaced = replaced || gone == name;
    if (!replaced) entries.push_back(text);
  }
  // Added after the filter, so a name that is in both set and unset ends up set.
  for (const auto& [name, value] : changes.set) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings of texts, which must outlive them unchanged. The null at the
// end is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes until the child has closed them.
void collect(int outFd, int errFd, std::string& out, std::string& err) {
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, because a closed write end may report POLLHUP alone.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe keeps its place in the array while
        // the other is still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramEnvironment& environment) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.ends[1], 2);
  if (!environment.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, environment.workingDirectory.c_str());
  }
  std::vector<std::string> argumentTexts = {program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = environmentFor(environment);
  std::vector<char*> argv = pointersTo(argumentTexts);
  std::vector<char*> envp = pointersTo(environmentTexts);

  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + program + ": " + strerror(spawned));
  // The parent's write ends must go before collect: while one is open, read never reports the end
  // of the pipe and collect would not return.
  out.closeEnd(1);
  err.closeEnd(1);

  ProgramResult result;
  collect(out.ends[0], err.ends[0], result.out, result.err);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t startProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  // waitpid takes zero and negative numbers as groups of children, so they are turned away first;
  // the -1 of a failed startProgram comes back as -1.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vesk_test

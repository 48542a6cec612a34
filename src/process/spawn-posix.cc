#include "process/spawn-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cstring>

#include "process/fd-posix.h"
#include "process/program-posix.h"

namespace varnel {

namespace {

// In the child, between fork and exec: has the system end it when its
// parent ends, however the parent ends.
void EndWithParent(pid_t parent) {
#if defined(__linux__)
  // SIGKILL, which the child cannot block, ignore or handle. The setting
  // holds across the exec (but for a set-user-ID or set-group-ID program,
  // or one with file capabilities), and is tied to the thread that forked,
  // the parent's only one.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that ended before the setting was made sends nothing: the
  // child already has another parent.
  if (getppid() != parent) (void)raise(SIGKILL);
#else
  // This system offers no such setting (FreeBSD's procctl with
  // PROC_PDEATHSIG_CTL would be one, untried here): a parent killed
  // outright leaves the child running.
  (void)parent;
#endif
}

}  // namespace

Spawned Spawn(const std::vector<std::string>& command, const StopSignals& signals,
              const ChildSetup& setup) {
  Spawned spawned;
  if (command.empty()) {
    spawned.problem = "not found";
    return spawned;
  }
  // The file is found here, not by execvp: it would hand a file that is
  // not a program to sh, whose complaint would end with a status of its
  // own (2 for a syntax error, which reads as varnel's outcome 2).
  const std::string file = LocateProgram(command.front());
  if (file.empty()) {
    spawned.problem = "not found" + NotFoundHint(command.front());
    return spawned;
  }
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The child tells of a failed exec through this pipe, which a successful
  // one closes.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    spawned.problem = std::strerror(errno);
    return spawned;
  }
  Fd report(ends[0]);
  Fd report_end(ends[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    spawned.problem = std::strerror(errno);
    return spawned;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (setup.own_group) setpgid(0, 0);
    signals.RestoreInChild();
    if (setup.end_with_parent) EndWithParent(parent);
    execv(file.c_str(), argv.data());
    const int error = errno;
    (void)!write(report_end.get(), &error, sizeof error);
    _exit(127);
  }
  // Both sides make the group, so that it is there before either goes on.
  if (setup.own_group) setpgid(pid, pid);
  report_end.Close();
  int error = 0;
  ssize_t got;
  while ((got = read(report.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof error)) {
    spawned.pid = pid;
    return spawned;
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  const std::string why = WhyNotRun(file, error);
  if (why == "not found") {
    spawned.problem = why + NotFoundHint(command.front());
  } else {
    // A name found on PATH: which file it was.
    spawned.problem = file == command.front() ? why : why + " (" + file + " on PATH)";
  }
  return spawned;
}

}  // namespace varnel

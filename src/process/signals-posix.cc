#include "process/signals-posix.h"

#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#if defined(__linux__)
#include <sys/signalfd.h>
#endif

namespace varnel {

namespace {

// The signals whose disposition is changed, each given back to a child as
// it was: the ones the wait takes, and SIGPIPE.
constexpr int kChangedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kChangedSignals / sizeof kChangedSignals[0];

// Never runs: the signals it is set for stay blocked and are taken by the
// wait. A handler, unlike SIG_IGN or a default action of ignoring, keeps a
// blocked signal pending on every system until it is taken.
void NeverRuns(int /*signal*/) {}

timespec Timeout(std::int64_t us) {
  if (us < 0) us = 0;
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

}  // namespace

StopSignals::StopSignals() {
  static_assert(sizeof original_actions_ / sizeof original_actions_[0] == kSignalCount);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kChangedSignals[i], nullptr, &original_actions_[i]);
  }
  // SIGINT and SIGTERM are taken even where the shell that started the
  // program in the background ignores them, so that Ctrl+C ends it with
  // its summary; SIGHUP stays ignored under nohup, SIGQUIT where a shell
  // starts a job in the background. SIGCHLD must not be ignored, or the
  // system reaps the child and its status is lost.
  sigemptyset(&waited_);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    const int signal = kChangedSignals[i];
    if (signal == SIGPIPE) continue;
    if ((signal == SIGHUP || signal == SIGQUIT) && original_actions_[i].sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&waited_, signal);
  }
  sigprocmask(SIG_BLOCK, &waited_, &original_mask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction take {};
  take.sa_handler = NeverRuns;
  take.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&take.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    if (sigismember(&waited_, signal) == 1) sigaction(signal, &take, nullptr);
  }
#if defined(__linux__)
  signals_ = Fd(signalfd(-1, &waited_, SFD_NONBLOCK | SFD_CLOEXEC));
#endif
}

void StopSignals::RestoreInChild() const {
  // The dispositions first, while the signals are still blocked.
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kChangedSignals[i], &original_actions_[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
}

int StopSignals::Wait(std::int64_t us, int fd, bool& readable) {
  readable = false;
  int stop = 0;
  const timespec timeout = Timeout(us);
#if defined(__linux__)
  pollfd entries[] = {{signals_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  if (ppoll(entries, count, &timeout, nullptr) > 0) {
    readable = count == 2 && (entries[1].revents & POLLIN) != 0;
  }
#else
  (void)fd;
  siginfo_t info;
  const int taken = sigtimedwait(&waited_, &info, &timeout);
  if (taken > 0) stop = Take(taken);
#endif
  const int pending = TakePending();
  return pending != 0 ? pending : stop;
}

// SIGCHLD only wakes the wait, which then asks after the children.
int StopSignals::Take(int signal) { return signal == SIGCHLD ? 0 : signal; }

int StopSignals::TakePending() {
  const timespec now{0, 0};
  siginfo_t info;
  int stop = 0;
  for (int taken; (taken = sigtimedwait(&waited_, &info, &now)) > 0;) {
    if (const int signal = Take(taken)) stop = signal;
  }
  return stop;
}

void EndBySignal(int signal) {
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Pending while blocked, then taken at the unblocking.
  (void)raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace varnel

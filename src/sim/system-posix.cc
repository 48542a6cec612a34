// varnel-sim on POSIX: paths and text are bytes, as given.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/write_all-posix.h"
#include "sim/run_sim.h"
#include "sim/system.h"

namespace varnel::sim {

namespace {

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(int fd) : fd_(fd) {}
  ~PosixNewFile() override { Close(); }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  bool Write(std::string_view bytes) override { return fd_ >= 0 && WriteAll(fd_, bytes); }
  bool Close() override {
    if (fd_ < 0) return false;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<NewFile> CreateNewFile(const std::string& path, bool /*share_read*/) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixNewFile>(fd);
}

bool HasSharingModes() { return false; }

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool ReadWholeFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  content.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return got == 0;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

void Pause(double seconds) {
  const auto ns = static_cast<long long>(std::llround(seconds * 1e9));
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

PathSyntax ArgumentSyntax() { return PathSyntax{}; }

std::string RealFile(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : path;
}

std::string DetailText(const std::string& argument) { return argument; }

void WriteOut(std::string_view text) { (void)WriteAll(STDOUT_FILENO, text); }
void WriteError(std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }

}  // namespace varnel::sim

int main(int argc, char** argv) {
  return varnel::sim::RunSim(std::vector<std::string>(argv + 1, argv + argc));
}

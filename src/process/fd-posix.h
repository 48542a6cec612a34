// A file descriptor that this process owns, closed with it.
#ifndef VARNEL_PROCESS_FD_POSIX_H_
#define VARNEL_PROCESS_FD_POSIX_H_

#include <unistd.h>

#include <utility>

namespace varnel {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// False when there was none or the system reports an error on closing.
  bool Close() {
    if (fd_ < 0) return false;
    return close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace varnel

#endif  // VARNEL_PROCESS_FD_POSIX_H_

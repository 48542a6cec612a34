#include "platform/write_all-posix.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>

namespace varnel {

namespace {

// Waits until `fd` can take more bytes; false if it never will.
bool WaitWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&entry, 1, -1);
    if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t wrote = write(fd, next, left);
    if (wrote >= 0) {
      next += wrote;
      left -= static_cast<std::size_t>(wrote);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking pipe that is full is no refusal: wait for room.
      if (!WaitWritable(fd)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace varnel

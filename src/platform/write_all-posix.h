// Writing to a POSIX file descriptor until every byte is out.
#ifndef VARNEL_PLATFORM_WRITE_ALL_POSIX_H_
#define VARNEL_PLATFORM_WRITE_ALL_POSIX_H_

#include <string_view>

namespace varnel {

/// Writes all of `bytes` to `fd`, retrying after an interruption and
/// waiting for room in a non-blocking pipe that is full. False when the
/// system refused the write (a closed descriptor, a full disk, a pipe
/// whose reader has gone).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace varnel

#endif  // VARNEL_PLATFORM_WRITE_ALL_POSIX_H_

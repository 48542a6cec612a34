// The text of the lock: who holds it. The system's lock says whether a
// send holds it; this text, which the holder writes into the lock file,
// says which send, so that a send refused can name it.
#ifndef VARNEL_SEND_HOLDER_H_
#define VARNEL_SEND_HOLDER_H_

#include <functional>
#include <string>
#include <string_view>

#include "send/system.h"

namespace varnel::send {

/// The send that holds a lock.
struct Holder {
  Process send;         // varnel-send
  std::string machine;  // the machine it runs on
  std::string begun;    // its local time when it began, "2026-12-14 03:12:05"
  Process varnel;       // id 0 until started
  Process sender;       // id 0 until started
};

/// The lock's text for `holder`: a line for each field.
std::string Encode(const Holder& holder);

/// Reads a lock's text. False when it names no send (empty, or cut short
/// while its holder was writing it).
bool Decode(std::string_view text, Holder& holder);

/// The send `holder` in words: "the send begun at 2026-12-14 03:12:05 by
/// varnel-send (process 31273)", with its machine where that is not `here`.
std::string SendOf(const Holder& holder, const std::string& here);

/// The send `holder` that holds a lock, in words, with which of its processes still run:
/// "the send begun at 2026-12-14 03:12:05 by varnel-send (process 31273),
/// which has ended; its sender (process 31280) still runs". `here` is this
/// machine's name; `runs` tells whether a process of it runs. The
/// processes of another machine are not asked after.
std::string Describe(const Holder& holder, const std::string& here,
                     const std::function<bool(const Process&)>& runs);

}  // namespace varnel::send

#endif  // VARNEL_SEND_HOLDER_H_

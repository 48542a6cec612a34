// Generalized UTF-8 ("WTF-8"): UTF-8 that also spells a lone surrogate.
// Windows file names are sequences of 16-bit units that need not be valid
// UTF-16; this spelling carries any of them as narrow bytes and back
// unchanged, and no byte of a character beyond ASCII is below 0x80, so
// none of them can be taken for `\` or `:`.
#ifndef VARNEL_PLATFORM_WTF8_H_
#define VARNEL_PLATFORM_WTF8_H_

#include <string>
#include <string_view>

namespace varnel {

/// The UTF-16 units as generalized UTF-8: a surrogate pair as one 4-byte
/// character, a lone surrogate as the 3 bytes of its own value.
std::string Utf16ToWtf8(std::u16string_view text);

/// The inverse of Utf16ToWtf8. A byte that begins no valid character
/// (a stray continuation byte, an overlong or cut sequence) reads as
/// U+FFFD on its own.
std::u16string Wtf8ToUtf16(std::string_view text);

}  // namespace varnel

#endif  // VARNEL_PLATFORM_WTF8_H_

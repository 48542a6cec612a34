// How a run on Windows spells paths as narrow bytes, and the one way back
// from those bytes to the path that the system's wide file calls take.
#ifndef VARNEL_PLATFORM_PATH_ENCODING_WIN32_H_
#define VARNEL_PLATFORM_PATH_ENCODING_WIN32_H_

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows-win32.h"

namespace varnel {

/// The narrow spelling of a run's paths: a code page that spells the
/// executable's path exactly, or CP_UTF8 for generalized UTF-8 (see
/// wtf8.h), which spells every path.
struct PathEncoding {
  UINT code_page = CP_UTF8;
};

/// The encoding for a run whose executable has the path `path`: the ANSI
/// code page `ansi_code_page` when it spells the path exactly, with no
/// default character, no best-fit look-alike (`ő` as `o`, a fullwidth `＼`
/// as `\`) and a round trip back to the same text; generalized UTF-8
/// otherwise, and always when the ANSI code page is UTF-8 itself.
PathEncoding ChoosePathEncoding(std::wstring_view path, UINT ansi_code_page);

/// `path` spelled in `encoding`.
std::string NarrowPath(std::wstring_view path, PathEncoding encoding);

/// The inverse of NarrowPath.
std::wstring WidePath(std::string_view path, PathEncoding encoding);

/// The bytes that begin a double-byte character in `encoding`: none for a
/// single-byte code page or UTF-8, in which no byte of a character beyond
/// ASCII can be `\` or `:`.
std::bitset<256> LeadBytes(PathEncoding encoding);

/// How a path spelled in `encoding` is cut into directory and name: DOS
/// separators, and the encoding's lead bytes, whose second bytes may be `\`.
PathSyntax DosSyntax(PathEncoding encoding);

/// The path to hand to FindFirstFileW, DeleteFileW, CreateFileW and their
/// kin for the narrow `path` of a run in `encoding`: its wide text in the
/// form that reaches exactly the file it spells (see SystemPathForm),
/// relative to the current directory if it is relative.
std::wstring SystemPath(std::string_view path, PathEncoding encoding);

/// The arguments of a wide entry point (wmain), without the program name,
/// as generalized UTF-8: any name the system can hold, carried unchanged.
std::vector<std::string> Wtf8Arguments(int argc, wchar_t** argv);

/// The encoding of the arguments that Wtf8Arguments gives.
constexpr PathEncoding kArgumentEncoding{CP_UTF8};

/// The full path of the running program's executable file as the system
/// keeps it, however long. Empty if the system cannot tell.
std::wstring OwnExecutablePath();

}  // namespace varnel

#endif  // VARNEL_PLATFORM_PATH_ENCODING_WIN32_H_

// Finding a program as CreateProcess does, starting it, and telling why it
// cannot run, on Windows: shared by varnel-trace, which runs varnel, and
// varnel-send, which runs varnel and the sender. Paths are carried as the
// command line's generalized UTF-8 and reach the system through the
// monitor's own SystemPath.
#ifndef VARNEL_PROCESS_PROGRAM_WIN32_H_
#define VARNEL_PROCESS_PROGRAM_WIN32_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows-win32.h"

namespace varnel {

/// Generalized UTF-8 to the system's UTF-16, and back.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

/// The system's own words for `error`, in the user's language, with its
/// number: "The system cannot find the file specified (error 2)". An
/// insert of the message ("%1 is not a valid Win32 application") is
/// `subject`.
std::string SystemWords(DWORD error, const std::string& subject = "it");

/// Why a file call failed on `subject`, in a few words: "not found",
/// "permission denied", or the system's words.
std::string WhyNot(DWORD error, const std::string& subject = "it");

/// The full path of the wide `path`, as the system reads it.
std::wstring FullPath(const std::wstring& path);

/// The full path of the file that SystemPath's `path` reaches, in the
/// plain form where that reaches it.
std::wstring PlainFullPath(const std::wstring& path);

/// What a program's name reaches, as CreateProcess looks for it.
struct Located {
  enum class What { kNothing, kFile, kDirectory };
  What what = What::kNothing;
  std::wstring path;  // in SystemPath's form
};

/// The file that `program` names: with a directory in it, that path, with
/// ".exe" added first when the name has no extension; a bare name is
/// looked for in the program's own directory, the current one, the
/// system's, then PATH. A directory where the file would be is told as
/// such.
Located LocateProgram(const std::string& program);

/// The full path of the file that runs for `program`; empty when none.
std::string ResolveProgram(const std::string& program);

/// Why `program` cannot be run, as far as can be told without running it
/// (not found, a directory), in a few words; empty when it looks runnable.
std::string WhyCannotRun(const std::string& program);

/// The command line that gives `command` back to a program whose C runtime
/// parses it (each word quoted as need be).
std::wstring CommandLineOf(const std::vector<std::string>& command);

/// Starts the program `command` names with CreateProcess, `flags` given
/// (CREATE_SUSPENDED...), inheriting this process's inheritable handles
/// (its standard ones among them), console and process group. Empty on
/// success, else why not.
std::string StartProgram(const std::vector<std::string>& command, DWORD flags,
                         PROCESS_INFORMATION& started);

}  // namespace varnel

#endif  // VARNEL_PROCESS_PROGRAM_WIN32_H_

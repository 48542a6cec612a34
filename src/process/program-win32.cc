#include "process/program-win32.h"

#include <cctype>
#include <utility>

#include "platform/path_encoding-win32.h"
#include "platform/path_form.h"
#include "platform/wtf8.h"

namespace varnel {

namespace {

// `argument` as the C runtime's parser of the command line (and
// CommandLineToArgvW) gives it back: in quotes when it holds a blank or a
// quote or is empty, with a quote inside escaped by a backslash, and the
// backslashes that come before a quote, the closing one included, doubled.
// See https://learn.microsoft.com/cpp/c-language/parsing-c-command-line-arguments
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (auto unit = argument.begin();; ++unit) {
    std::size_t backslashes = 0;
    for (; unit != argument.end() && *unit == L'\\'; ++unit) ++backslashes;
    if (unit == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*unit == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += *unit;
  }
  return quoted + L'"';
}

Located::What WhatIs(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Located::What::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Located::What::kDirectory
                                                      : Located::What::kFile;
}

// The short (8.3) form of the path of an existing file, as the system
// gives it (in the extended-length form for such a path); empty when it
// cannot.
std::wstring ShortPath(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring shorter(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), shorter.data(), size);
  if (length == 0 || length >= size) return std::wstring();
  shorter.resize(length);
  return shorter;
}

bool IsExtended(std::wstring_view path) { return path.substr(0, 4) == L"\\\\?\\"; }

// The errors of a CreateProcess that did not reach the program's file by
// the name it was given.
bool NotReached(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
         error == ERROR_FILENAME_EXCED_RANGE;
}

// Starts the program whose file is at `path` (in SystemPath's form) with
// the command line `line` and the creation `flags`; with this process's
// standard handles, console and process group, so that the console's
// Ctrl+C reaches it as it would reach it alone.
// CreateProcess is given the file's full path where that is within
// MAX_PATH. A longer one it takes in its short (8.3) form, which every
// Windows from XP on starts, plain or with the extended-length prefix;
// or, where the volume keeps no short names, the long path in the
// extended-length form, which only a Windows that starts a program from
// such a path takes (Wine does not: it says the file is not found).
// Empty on success, else why not.
std::string Spawn(const std::wstring& path, std::wstring& line, const std::string& name,
                  DWORD flags, PROCESS_INFORMATION& started) {
  const bool extended = IsExtended(path);
  const std::wstring plain = PlainFullPath(path);
  std::vector<std::wstring> names;
  if (extended) {
    const std::wstring shorter = ShortPath(path);
    const std::wstring plain_shorter = PlainFullPath(shorter);
    if (!shorter.empty() && plain_shorter.size() <= kPlainPathLimit) {
      // Wine takes the short form only with its prefix: in the plain form
      // it looks for the file by its long path, and fails.
      if (!IsExtended(plain_shorter)) names.push_back(plain_shorter);
      if (IsExtended(shorter)) names.push_back(shorter);
    }
    names.push_back(path);
  } else {
    names.push_back(plain);
  }
  DWORD error = ERROR_SUCCESS;
  for (const std::wstring& application : names) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       nullptr, &startup, &started)) {
      return std::string();
    }
    error = GetLastError();
    if (!NotReached(error)) return WhyNot(error, name);
  }
  if (!extended) return WhyNot(error, name);
  // The file is there: only its path keeps it from being started.
  if (plain.size() > kPlainPathLimit) {
    return "its path is " + std::to_string(plain.size()) +
           " characters long and has no short (8.3) form within " +
           std::to_string(kPlainPathLimit) + ", the longest path Windows starts a program from";
  }
  return "a name in its path ends in a dot or a blank, which Windows starts no program from, "
         "and it has no short (8.3) name";
}

}  // namespace

std::wstring Wide(std::string_view text) {
  const std::u16string units = Wtf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view text) {
  return Utf16ToWtf8(std::u16string(text.begin(), text.end()));
}

// See
// https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-formatmessagew
std::string SystemWords(DWORD error, const std::string& subject) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length > 0 && text != nullptr ? Narrow(std::wstring_view(text, length)) : "";
  LocalFree(text);
  for (std::size_t insert; (insert = words.find("%1")) != std::string::npos;) {
    words.replace(insert, 2, subject);
  }
  while (!words.empty() &&
         (std::isspace(static_cast<unsigned char>(words.back())) != 0 || words.back() == '.')) {
    words.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return words.empty() ? number : words + " (" + number + ")";
}

std::string WhyNot(DWORD error, const std::string& subject) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    default:
      return SystemWords(error, subject);
  }
}

std::wstring FullPath(const std::wstring& path) {
  if (IsFullyQualified(std::u16string(path.begin(), path.end()))) return path;
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

// The full path of the file that SystemPath's `path` reaches, in the plain
// form: without the extended-length prefix, which SystemPath puts back
// wherever the path needs it.
std::wstring PlainFullPath(const std::wstring& path) {
  static constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  static constexpr std::wstring_view kExtended = L"\\\\?\\";
  if (path.compare(0, kUnc.size(), kUnc) == 0) return L"\\\\" + path.substr(kUnc.size());
  if (path.compare(0, kExtended.size(), kExtended) == 0) {
    const bool drive = path.size() > kExtended.size() + 1 && path[kExtended.size() + 1] == L':';
    return drive ? path.substr(kExtended.size()) : path;
  }
  return FullPath(path);
}

// As CreateProcess takes a command line's program: see
// https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-createprocessw
Located LocateProgram(const std::string& program) {
  Located located;
  if (program.empty()) return located;
  const std::wstring wide = Wide(program);
  const std::size_t cut = wide.find_last_of(L"\\/:");
  const bool has_directory = cut != std::wstring::npos;
  if (has_directory) {
    const bool has_extension = wide.find(L'.', cut + 1) != std::wstring::npos;
    for (const std::string& name : has_extension
                                       ? std::vector<std::string>{program}
                                       : std::vector<std::string>{program + ".exe", program}) {
      std::wstring path = SystemPath(name, kArgumentEncoding);
      const Located::What what = WhatIs(path);
      if (what == Located::What::kFile) return Located{what, std::move(path)};
      if (what == Located::What::kDirectory && located.what == Located::What::kNothing) {
        located = Located{what, std::move(path)};
      }
    }
    return located;
  }
  // A buffer too small gives the size needed.
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(found.size());
    const DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", size, found.data(), nullptr);
    if (length == 0) return located;
    found.resize(length);
    if (length < size) break;
  }
  std::wstring path = SystemPath(Narrow(found), kArgumentEncoding);
  const Located::What what = WhatIs(path);
  return Located{what, what == Located::What::kNothing ? std::wstring() : std::move(path)};
}

std::string ResolveProgram(const std::string& program) {
  const Located located = LocateProgram(program);
  return located.what == Located::What::kFile ? Narrow(PlainFullPath(located.path)) : std::string();
}

std::string WhyCannotRun(const std::string& program) {
  const Located located = LocateProgram(program);
  if (located.what == Located::What::kNothing) return "not found";
  if (located.what == Located::What::kDirectory) return "it is a directory";
  return std::string();
}

std::wstring CommandLineOf(const std::vector<std::string>& command) {
  std::wstring line;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += L' ';
    line += Quoted(Wide(command[i]));
  }
  return line;
}

std::string StartProgram(const std::vector<std::string>& command, DWORD flags,
                         PROCESS_INFORMATION& started) {
  if (command.empty()) return "not found";
  const Located program = LocateProgram(command.front());
  if (program.what == Located::What::kNothing) return "not found";
  if (program.what == Located::What::kDirectory) return "it is a directory";
  std::wstring line = CommandLineOf(command);
  return Spawn(program.path, line, command.front(), flags, started);
}

}  // namespace varnel

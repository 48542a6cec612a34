#include "process/program-posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "process/fd-posix.h"

namespace varnel {

namespace {

struct Freer {
  void operator()(char* text) const { std::free(text); }
};

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Whether `path` is a regular file that this process may execute.
bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The real path of `path` when it is a regular file that this process may
// execute; else empty.
std::string RealExecutable(const std::string& path) {
  if (!IsExecutable(path)) return std::string();
  const std::unique_ptr<char, Freer> real(realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// Where the system looks for `program`: the path itself when it has a
// slash; else, as execvp looks, the name in each directory of PATH in
// turn, an empty one being the current directory, and the system's default
// when PATH is unset.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> candidates;
  if (program.empty()) return candidates;
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    search.resize(confstr(_CS_PATH, nullptr, 0));
    if (!search.empty()) {
      confstr(_CS_PATH, search.data(), search.size());
      search.pop_back();  // the terminator
    }
  }
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(search.find(':', begin), search.size());
    const std::string directory = search.substr(begin, end - begin);
    candidates.push_back((directory.empty() ? "." : directory) + "/" + program);
    if (end == search.size()) return candidates;
    begin = end + 1;
  }
}

// The interpreter that the "#!" line of the file `path` names; empty for a
// file without one.
std::string InterpreterOf(const std::string& path) {
  const Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::string();
  char head[256];  // as much of the line as Linux reads
  const ssize_t got = read(file.get(), head, sizeof head);
  if (got < 2 || head[0] != '#' || head[1] != '!') return std::string();
  const std::string line(head + 2, static_cast<std::size_t>(got) - 2);
  const std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return line.substr(begin, line.find_first_of(" \t\n", begin) - begin);
}

}  // namespace

std::string LocateProgram(const std::string& program) {
  const std::vector<std::string> candidates = Candidates(program);
  for (const std::string& candidate : candidates) {
    if (IsExecutable(candidate)) return candidate;
  }
  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) return candidate;
  }
  return std::string();
}

std::string ResolveProgram(const std::string& program) {
  for (const std::string& candidate : Candidates(program)) {
    std::string found = RealExecutable(candidate);
    if (!found.empty()) return found;
  }
  return std::string();
}

std::string NotFoundHint(const std::string& program) {
  if (program.find('/') != std::string::npos) return std::string();
  struct stat info {};
  // A bare name is looked for on PATH only; one in the current folder
  // is not found that way.
  return stat(program.c_str(), &info) == 0 ? " on PATH (did you mean ./" + program + "?)"
                                           : " on PATH";
}

std::string WhyNotRun(const std::string& path, int error) {
  struct stat info {};
  const bool there = stat(path.c_str(), &info) == 0;
  const std::string interpreter = there && S_ISREG(info.st_mode) ? InterpreterOf(path) : "";
  switch (error) {
    case ENOENT:
      if (!there) return "not found";
      // The file is there: what runs it is not.
      if (!interpreter.empty() && !Exists(interpreter)) {
        return "its interpreter '" + interpreter + "' cannot be found";
      }
      return "the interpreter or loader it needs cannot be found";
    case EACCES:
      if (!there) break;
      if (S_ISDIR(info.st_mode)) return "it is a directory";
      if (!S_ISREG(info.st_mode)) return "it is not a regular file";
      if (access(path.c_str(), X_OK) != 0) return "it is not executable";
      if (!interpreter.empty() && !IsExecutable(interpreter)) {
        return "its interpreter '" + interpreter + "' cannot be run";
      }
      return "permission denied";
    case ENOEXEC:
      return "it is not a program the system can run";
    default:
      break;
  }
  return error == EACCES ? "permission denied" : std::strerror(error);
}

std::string WhyCannotRun(const std::string& program) {
  const std::string file = LocateProgram(program);
  if (file.empty()) return "not found" + NotFoundHint(program);
  std::string why;
  if (!IsExecutable(file)) {
    why = WhyNotRun(file, EACCES);
  } else {
    const std::string interpreter = InterpreterOf(file);
    if (!interpreter.empty() && !IsExecutable(interpreter)) {
      why = WhyNotRun(file, Exists(interpreter) ? EACCES : ENOENT);
    }
  }
  // A name found on PATH: which file it was.
  if (why.empty() || file == program) return why;
  return why + " (" + file + " on PATH)";
}

}  // namespace varnel

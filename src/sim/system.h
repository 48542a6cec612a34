// What varnel-sim asks of the operating system, split by platform like the
// monitor's own: system-posix.cc and system-win32.cc, each with the
// program's entry, which hands its arguments to RunSim.
#ifndef VARNEL_SIM_SYSTEM_H_
#define VARNEL_SIM_SYSTEM_H_

#include <string>
#include <string_view>

namespace varnel::sim {

/// Creates the file `path`, or empties an existing one, and writes all of
/// `content` to it before closing it. False if any of that failed.
bool WriteWholeFile(const std::string& path, std::string_view content);

/// Reads the whole file `path` into `content`. False if it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);

/// The path of the file `name` in the directory `dir`.
std::string JoinPath(const std::string& dir, const std::string& name);

/// A line of detail text from the command line, as the bytes a sender
/// writes. On Windows the arguments arrive as UTF-8 and a sender writes its
/// ANSI code page; elsewhere the bytes stay as given.
std::string DetailText(const std::string& argument);

}  // namespace varnel::sim

#endif  // VARNEL_SIM_SYSTEM_H_

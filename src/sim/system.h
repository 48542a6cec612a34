// What varnel-sim asks of the operating system, split by platform like the
// monitor's own: system-posix.cc and system-win32.cc, each with the
// program's entry, which hands its arguments to RunSim.
#ifndef VARNEL_SIM_SYSTEM_H_
#define VARNEL_SIM_SYSTEM_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varnel::sim {

/// A marker file that varnel-sim is writing. Closed when destroyed.
class NewFile {
 public:
  virtual ~NewFile() = default;
  /// Writes all of `bytes`. False if the system refused.
  virtual bool Write(std::string_view bytes) = 0;
  /// Closes the file now. False if that failed.
  virtual bool Close() = 0;
};

/// Creates the file `path`, or empties an existing one, for writing. With
/// `share_read` false, no other process may open it meanwhile (Windows;
/// POSIX files have no sharing modes, see HasSharingModes). Null if it
/// cannot be created.
std::unique_ptr<NewFile> CreateNewFile(const std::string& path, bool share_read);

/// True where files have sharing modes, so that --hold-text can work.
bool HasSharingModes();

/// Makes the directory `path`. False if it cannot be made.
bool MakeDirectory(const std::string& path);

/// Reads the whole file `path` into `content`. False if it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);

/// Pauses for `seconds`.
void Pause(double seconds);

/// How paths given on the command line are spelled.
PathSyntax ArgumentSyntax();

/// The file `path` names, with every symbolic link followed, as varnel
/// finds its own folder; `path` itself when that cannot be told.
std::string RealFile(const std::string& path);

/// A line of detail text from the command line, as the bytes a sender
/// writes. On Windows the arguments arrive as UTF-8 and a sender writes its
/// ANSI code page; elsewhere the bytes stay as given.
std::string DetailText(const std::string& argument);

/// Writes `text` to standard output or standard error.
void WriteOut(std::string_view text);
void WriteError(std::string_view text);

}  // namespace varnel::sim

#endif  // VARNEL_SIM_SYSTEM_H_

// Finding a program as the system does to start it, and telling why it
// cannot run, on POSIX systems: shared by varnel-trace, which runs varnel,
// and varnel-send, which runs varnel and the sender.
#ifndef VARNEL_PROCESS_PROGRAM_POSIX_H_
#define VARNEL_PROCESS_PROGRAM_POSIX_H_

#include <string>

namespace varnel {

/// The file to run for `program`: the path itself when it has a slash;
/// else, as execvp looks, the first file of that name in the folders of
/// PATH that can be run, or else the first one there (so that the system
/// says why it cannot run). Empty when there is none.
std::string LocateProgram(const std::string& program);

/// The real path of the file that runs for `program`, every symbolic link
/// followed; empty when no file of that name can be run.
std::string ResolveProgram(const std::string& program);

/// What to add to "not found" for `program`: for a bare name, that it was
/// looked for on PATH only, and the name that may have been meant
/// (" on PATH (did you mean ./varnel?)").
std::string NotFoundHint(const std::string& program);

/// Why the system would not run the file `path`, having refused with
/// `error` (an errno of execv), in a few words: "not found" only when it is
/// not there.
std::string WhyNotRun(const std::string& path, int error);

/// Why `program` cannot be run, as far as can be told without running it
/// (not found, a directory, not executable, a missing #! interpreter), in
/// a few words; empty when it looks runnable. A program the system cannot
/// load all the same (built for another machine) shows only once started.
std::string WhyCannotRun(const std::string& program);

}  // namespace varnel

#endif  // VARNEL_PROCESS_PROGRAM_POSIX_H_

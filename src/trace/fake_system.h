// An in-memory system for the trace's tests: marker entries in a map, a
// microsecond clock that moves only when the trace waits or looks, and
// changes of the folder scripted by time.
#ifndef VARNEL_TRACE_FAKE_SYSTEM_H_
#define VARNEL_TRACE_FAKE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "trace/system.h"

namespace varnel::trace {

class FakeSystem : public System {
 public:
  // Scenario, set by the test.
  PathSyntax syntax;
  std::map<std::string, Entry> entries;         // by path
  std::map<std::string, Access> access;         // TryOpen's answer; kReadable if not here
  std::string folder_problem;                   // CheckFolder's answer
  std::map<std::string, std::string> programs;  // ResolveProgram's answers; absent: not found
  bool folder_readable = true;                  // FolderReadable's answer
  std::string output_problem;                   // OpenOutput's answer
  // The child: StartChild's answer, and when it ends with which status
  // (after what it does to the folder, scheduled in `changes`).
  std::string start_problem;
  Moment child_ends_at = -1;
  int child_status = 0;
  std::int64_t wall_ms = 1000000;  // the wall clock at time 0, in milliseconds
  std::int64_t stamp_lag_ms = 0;   // how far the folder's clock is behind the wall clock
  bool tells_of_changes = true;    // WatchFolder's answer: changes wake the trace
  bool tells_names = true;         // and TakeNotices tells which marker changed
  bool loses_notices = false;      // the next TakeNotices says some were lost
  bool tells_closes = false;       // and when a writer closed a marker file
  bool removals_late = false;      // WatchFolder's answer: removals may be told late
  bool writes_late = false;        // and writes
  Moment look_cost = 0;            // how long each Look takes
  // How long each Look takes, and how much later than asked each wait
  // ends, when set: a busy machine.
  std::function<Moment()> look_costs;
  std::function<Moment()> wake_delays;
  // Called when the child starts, to schedule what it does.
  std::function<void(FakeSystem&)> on_start;
  Envelope envelope = {3000000, 1000000, 1500000, 250000};  // VarnelEnvelope's answer
  // What happens to the folder, by time in microseconds: each change wakes
  // a trace that is told of changes, and is seen at the next look otherwise.
  std::multimap<Moment, std::function<void(FakeSystem&)>> changes;
  Moment stop_at = -1;  // when the trace is asked to stop (Ctrl+C)
  std::size_t lines_before_refusal = std::numeric_limits<std::size_t>::max();
  // Called after each Look with its path: the sender's moves in the middle
  // of a look.
  std::function<void(FakeSystem&, const std::string&)> after_look;
  // A wait beyond this time fails the test instead of hanging it.
  Moment give_up_at = std::int64_t{24} * 60 * 60 * 1000000;

  // What happened.
  Moment now = 0;
  std::vector<std::string> out;     // each write to standard output
  std::string error;                // standard error
  std::vector<std::int64_t> waits;  // the limit of each wait, in milliseconds
  std::vector<std::string> tried;   // the paths TryOpen was asked about, with the time in ms
  int looks = 0;                    // calls of Look
  std::vector<Moment> seen_at;      // when each Look and TakeNotices saw the folder
  std::vector<Notice> notices;      // told, not yet taken
  std::string watched;
  std::vector<std::string> started;  // the child's command line
  std::int64_t started_at = -1;
  std::vector<std::string> stops;  // each StopChild: "soft" or "hard", with the time in ms
  std::string output_path;         // OpenOutput's path, once called
  bool output_opened = false;
  std::map<std::string, std::string> files;  // WriteWholeFile's

  // A file made (or written) now; with PutOld, an hour ago.
  void Put(const std::string& path, std::uint64_t size = 0);
  // A file made (or written) now by a writer that closes it later, with
  // Close.
  void Open(const std::string& path, std::uint64_t size = 0);
  void Close(const std::string& path);
  void OpenToRead(const std::string& path);
  void CloseRead(const std::string& path);
  // A file moved over the one at `path` (or made there as a link), now.
  void MoveOver(const std::string& path, std::uint64_t size = 0);
  // The file at `path` written now through another name (a hard link): no
  // notice tells it.
  void WriteElsewhere(const std::string& path, std::uint64_t size);
  void PutOld(const std::string& path, std::uint64_t size = 0);
  void PutDirectory(const std::string& path);
  void Remove(const std::string& path);
  // A file made `ago` microseconds before now, as a leftover.
  void PutAged(const std::string& path, Moment ago, std::uint64_t size = 0);

  PathSyntax Syntax() override { return syntax; }
  std::string ResolveProgram(const std::string& program) override;
  bool Finds(const std::string& program) override {
    return Look(program).kind != Entry::Kind::kAbsent;
  }
  std::string NotFoundHint(const std::string& /*program*/) override { return std::string(); }
  std::string CheckFolder(const std::string& folder) override;
  Watch WatchFolder(const std::string& folder) override;
  bool TakeNotices(std::vector<Notice>& taken) override;
  Envelope VarnelEnvelope() override { return envelope; }
  Entry Look(const std::string& path) override;
  bool FolderReadable(const std::string& /*folder*/) override { return folder_readable; }
  Access TryOpen(const std::string& path, bool exact) override;
  std::string StartChild(const std::vector<std::string>& command) override;
  bool ChildEnded(int& status) override;
  void StopChild(bool hard) override;
  Moment Now() override { return now; }
  std::int64_t AgeOf(std::int64_t stamp) override { return wall_ms + now / 1000 - stamp / 1000; }
  std::string LocalTime() override;
  Wake Wait(Moment us) override;
  std::string OpenOutput(const std::string& path) override;
  bool WriteOut(std::string_view line) override;
  bool WriteWholeFile(const std::string& path, std::string_view text) override;
  void WriteError(std::string_view line) override { error.append(line); }

 private:
  void ApplyUpTo(Moment time);
  void Told(const std::string& path, Notice::What what);
  // The file at `path` as written now, untold.
  void Write(const std::string& path, std::uint64_t size);
  bool child_alive() const { return started_at >= 0 && !child_reaped_; }
  bool child_reaped_ = false;
  bool applying_ = false;
  std::int64_t seq_ = 0;
};

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_FAKE_SYSTEM_H_

// An in-memory system for varnel-send's tests: files in a map, a
// microsecond clock that moves only when varnel-send waits, and varnel and
// the sender as scripted children.
#ifndef VARNEL_SEND_FAKE_SYSTEM_H_
#define VARNEL_SEND_FAKE_SYSTEM_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "send/system.h"

namespace varnel::send {

class FakeSystem : public System {
 public:
  /// A file of the fake: its kind, its last-write time by the folder's
  /// clock in milliseconds, and its text.
  struct File {
    trace::Entry::Kind kind = trace::Entry::Kind::kFile;
    std::int64_t stamp = 0;
    std::string text;
  };
  /// A child as scripted: when it ends by itself, and how.
  struct Child {
    Moment ends_at = -1;  // -1: never by itself
    int status = 0;
    bool ignores_requests = false;  // a request to end (SIGTERM) leaves it running
    bool immortal = false;          // not even ended at once
  };

  // Scenario, set by the test.
  std::string own_folder = "/opt/sms";
  std::map<std::string, std::string> programs;    // by name: the file that runs
  std::map<std::string, std::string> cannot_run;  // by name: why not
  std::set<std::string> unwritable;               // files that cannot be appended to
  std::map<std::string, File> files;              // by path
  std::set<std::string> undeletable;              // paths whose removal the system refuses
  std::int64_t wall_ms = 1797200000000;           // our clock at time 0: 2026-12-14
  std::int64_t folder_ahead_ms = 0;               // the folder's clock less ours
  bool lock_held = false;                         // another send holds the lock
  bool lock_fails = false;
  std::set<std::int64_t> running;  // the processes of other sends that run
  std::string machine = "sms-host";
  Child varnel;
  Child sender;
  std::string sender_problem;  // StartSender's answer
  std::string sender_note;
  std::multimap<Moment, std::function<void(FakeSystem&)>> changes;  // by time
  std::vector<Moment> stops;                                        // Ctrl+C, by time
  Moment give_up_at = std::int64_t{24} * 60 * 60 * 1000000;

  // What happened.
  Moment now = 0;
  std::string out;                  // standard output
  std::string said;                 // standard error
  std::string trace_lines;          // the trace's
  std::vector<std::string> events;  // "varnel started", "sender asked to end"...
  bool lock_taken = false;
  bool lock_released = false;
  Moment varnel_ended_at = -1;
  Moment sender_ended_at = -1;

  /// A file made now in the folder, or `ago_ms` before by its clock.
  void Put(const std::string& path, std::int64_t ago_ms = 0);
  void Remove(const std::string& path);
  std::int64_t FolderMs() const { return wall_ms + now / 1000 + folder_ahead_ms; }

  // trace::Watcher
  PathSyntax Syntax() override { return PathSyntax{}; }
  Watch WatchFolder(const std::string& folder) override;
  bool TakeNotices(std::vector<trace::Notice>& notices) override;
  trace::Envelope VarnelEnvelope() override {
    return trace::Envelope{2000000, 1000000, 1500000, 250000};
  }
  trace::Entry Look(const std::string& path) override;
  bool FolderReadable(const std::string& /*folder*/) override { return true; }
  trace::Access TryOpen(const std::string& /*path*/, bool /*exact*/) override {
    return trace::Access::kReadable;
  }
  Moment Now() override { return now; }
  // By our clock, not the folder's.
  std::int64_t AgeOf(std::int64_t stamp) override { return wall_ms + now / 1000 - stamp; }
  std::string LocalTime() override;
  bool WriteOut(std::string_view line) override;

  // System
  std::string Beside(const std::string& name) override { return own_folder + "/" + name; }
  std::string ResolveProgram(const std::string& program) override;
  std::string WhyCannotRun(const std::string& program) override;
  std::string CheckAppend(const std::string& path) override;
  bool Append(const std::string& path, std::string_view text) override;
  bool ReadWhole(const std::string& path, std::string& content) override;
  std::string OpenTraceOutput(const std::string& path) override;
  Lock TakeLock(const std::string& path, std::string& why) override;
  std::string ReadLock(const std::string& path) override;
  bool WriteLock(std::string_view text, std::int64_t& stamp) override;
  void ReleaseLock() override;
  Process Self() override { return Process{4242, "t0"}; }
  std::string MachineName() override { return machine; }
  bool Runs(const Process& process) override { return running.count(process.id) != 0; }
  std::int64_t StampMs(std::int64_t stamp) override { return stamp; }
  bool RemoveFile(const std::string& path) override;
  std::string StartVarnel(const std::vector<std::string>& command, Process& started) override;
  std::string StartSender(const std::vector<std::string>& command, Process& started,
                          std::string& note) override;
  bool VarnelEnded(int& status) override;
  bool SenderEnded() override { return sender_ended_at >= 0 && now >= sender_ended_at; }
  void StopVarnel(bool hard) override;
  void EndSender(bool hard) override;
  Wake Wait(Moment us) override;
  void Print(std::string_view text) override { out.append(text); }
  void Say(std::string_view text) override { said.append(text); }

 private:
  void Event(const std::string& what);
  void Told(const std::string& path, trace::Notice::What what);
  std::vector<trace::Notice> notices_;  // told, not yet taken
  Moment NextEvent() const;
  std::string lock_path_;
  std::string trace_path_;
  Moment varnel_started_at_ = -1;
  Moment sender_started_at_ = -1;
  bool told_varnel_end_ = false;
  bool told_sender_end_ = false;
  std::size_t stops_told_ = 0;
};

}  // namespace varnel::send

#endif  // VARNEL_SEND_FAKE_SYSTEM_H_

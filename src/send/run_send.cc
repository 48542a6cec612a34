#include "send/run_send.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "markers/directory.h"
#include "markers/markers.h"
#include "send/holder.h"
#include "send/options.h"
#include "send/send_log.h"
#include "trace/sending.h"
#include "trace/session.h"

namespace varnel::send {

namespace {

constexpr Moment kSecond = 1000000;
/// A marker made less than a minute before belongs to a sending under way:
/// the rule the trace judges by.
constexpr std::int64_t kYoungMs = trace::kSameSending / 1000;
constexpr const char* kLockName = "varnel-send.lock";

// "E1.$$$ E6.$$$".
std::string Names(const std::vector<int>& indexes) {
  std::string text;
  for (const int index : indexes) text += (text.empty() ? "" : " ") + MarkerName(index);
  return text;
}

std::string ItOrThem(const std::vector<int>& indexes) {
  return indexes.size() == 1 ? "it" : "them";
}

class Send {
 public:
  Send(System& system, const Options& options) : system_(system), options_(options) {}
  Ending Run();

 private:
  int Prepare();
  int Lock();
  int ClearMarkers();
  int Start();
  void WatchVarnel();
  void WaitForSender();
  void EndSenderPastItsTime(Moment since);
  void FinishTrace();
  void RemoveLeft();
  Ending Finish();
  Ending Refused(int status, const std::string& line, const std::string& meaning);
  void OnStop();
  void Step(System::Wake wake);
  void UpdateLock();
  void Log(int status);
  std::vector<int> Markers();
  void Say(const std::string& line) { system_.Say(line + "\n"); }
  bool tracing() const { return session_ != nullptr && !session_->done(); }

  System& system_;
  const Options& options_;
  Moment began_ = 0;
  std::string begun_;  // the local time it began, to the second
  std::string varnel_;
  std::string folder_;  // the marker folder
  std::string base_;    // its markers' prefix
  std::string lock_;
  Holder holder_;
  bool locked_ = false;
  bool stale_kept_ = false;      // a marker of an interrupted run could not be removed
  std::int64_t folder_now_ = 0;  // the folder's clock when the lock was written, in ms
  trace::Options trace_options_;
  std::unique_ptr<trace::Session> session_;
  bool varnel_running_ = false;
  bool sender_running_ = false;
  int status_ = 0;
  int stops_ = 0;
  bool ran_on_ = false;  // the sender still ran when varnel ended
  bool ended_by_us_ = false;
  bool could_not_end_ = false;
  std::vector<int> left_;  // the markers it removed after the send
  std::string meaning_;    // the outcome in words, for the log
};

Ending Send::Run() {
  began_ = system_.Now();
  begun_ = system_.LocalTime().substr(0, 19);
  if (const int refused = Prepare(); refused >= 0) return Ending{refused, false};
  if (const int refused = Lock(); refused >= 0) return Ending{refused, false};
  if (const int refused = ClearMarkers(); refused >= 0) return Ending{refused, false};
  if (const int refused = Start(); refused >= 0) return Ending{refused, false};
  WatchVarnel();
  WaitForSender();
  FinishTrace();
  RemoveLeft();
  return Finish();
}

Ending Send::Refused(int status, const std::string& line, const std::string& meaning) {
  Say(line);
  meaning_ = meaning;
  if (locked_) system_.ReleaseLock();
  Log(status);
  return Ending{status, false};
}

// varnel, the sender and the files to write: each checked before anything
// starts, so that nothing is sent with nothing watching it.
int Send::Prepare() {
  varnel_ = options_.varnel.empty() ? system_.Beside("varnel") : options_.varnel;
  const auto refuse = [this](const std::string& line, const std::string& meaning) {
    return Refused(kCannotRun, "Not started: " + line, "not started: " + meaning).status;
  };
  if (!options_.log.empty()) {
    if (const std::string why = system_.CheckAppend(options_.log); !why.empty()) {
      // Not logged: the log is what cannot be written.
      Say("Not started: the log " + options_.log + " cannot be written: " + why + ".");
      return kCannotRun;
    }
  }
  if (const std::string why = system_.WhyCannotRun(varnel_); !why.empty()) {
    return refuse(
        "varnel " + varnel_ + " cannot run (" + why + "), so nothing would watch the send.",
        "varnel cannot run");
  }
  const std::string resolved = system_.ResolveProgram(varnel_);
  const PathSyntax syntax = system_.Syntax();
  folder_ = ProgramDirectory(resolved.empty() ? varnel_ : resolved, syntax);
  base_ = MarkerBaseIn(folder_, syntax);
  lock_ = base_.substr(0, base_.size() - 1) + kLockName;
  const std::string& sender = options_.sender.front();
  if (const std::string why = system_.WhyCannotRun(sender); !why.empty()) {
    return refuse("the sender " + sender + " cannot run (" + why + ").", "the sender cannot run");
  }
  if (!options_.trace.empty()) {
    if (const std::string why = system_.CheckAppend(options_.trace); !why.empty()) {
      return refuse("the trace's file " + options_.trace + " cannot be written: " + why + ".",
                    "the trace's file cannot be written");
    }
  }
  return -1;
}

// One send at a time in the folder: a lock that the system lets go of
// when its last holder ends, with the holder's name in it.
int Send::Lock() {
  std::string why;
  const System::Lock taken = system_.TakeLock(lock_, why);
  if (taken == System::Lock::kFailed) {
    return Refused(kCannotRun, "Not started: cannot make the lock " + lock_ + ": " + why + ".",
                   "not started: the lock cannot be made")
        .status;
  }
  const std::string here = system_.MachineName();
  Holder other;
  const bool named = Decode(system_.ReadLock(lock_), other);
  if (taken == System::Lock::kHeld) {
    const std::string by =
        named ? Describe(other, here, [this](const Process& p) { return system_.Runs(p); })
              : "a send that has not yet written its name in it";
    return Refused(kUnderWay,
                   "Not started: a send is under way in " + folder_ + " (" + kLockName +
                       " there is held by " + by + "); run this again once it has ended.",
                   Meaning(kUnderWay))
        .status;
  }
  locked_ = true;
  holder_ = Holder{system_.Self(), here, begun_, Process{}, Process{}};
  std::int64_t stamp = 0;
  if (!system_.WriteLock(Encode(holder_), stamp)) {
    return Refused(kCannotRun, "Not started: cannot write the lock " + lock_ + ".",
                   "not started: the lock cannot be made")
        .status;
  }
  folder_now_ = system_.StampMs(stamp);
  if (named) {
    Say("Took over the lock in " + folder_ + ", left by " + SendOf(other, here) +
        ", which has ended.");
  }
  return -1;
}

// The markers present, as files (a directory of a marker's name is none).
std::vector<int> Send::Markers() {
  std::vector<int> present;
  for (int index = 1; index <= kFinishMarker; ++index) {
    if (system_.Look(MarkerPath(base_, index)).file()) present.push_back(index);
  }
  return present;
}

// Markers of an interrupted run would be taken by this run as its own, and
// this run's by the next; one made less than a minute before, by the
// folder's own clock, belongs to a sending under way, which keeps it.
int Send::ClearMarkers() {
  std::vector<int> young;
  std::vector<int> old;
  std::int64_t youngest = kYoungMs;
  for (const int index : Markers()) {
    const std::int64_t age =
        folder_now_ - system_.StampMs(system_.Look(MarkerPath(base_, index)).stamp);
    (age < kYoungMs ? young : old).push_back(index);
    if (age < kYoungMs) youngest = std::min(youngest, std::max<std::int64_t>(age, 0));
  }
  if (!young.empty()) {
    return Refused(kUnderWay,
                   "Not started: " + Names(young) + " in " + folder_ + " made " +
                       std::to_string(youngest / 1000) +
                       " s ago, by a sending under way (varnel-send starts the sender itself: "
                       "start none before it; if none is under way, run this again in a minute).",
                   "not started: a sending under way")
        .status;
  }
  std::vector<int> removed;
  std::vector<int> kept;
  for (const int index : old) {
    (system_.RemoveFile(MarkerPath(base_, index)) ? removed : kept).push_back(index);
  }
  if (!removed.empty())
    Say("Removed " + Names(removed) + ", left in " + folder_ + " by an interrupted run.");
  stale_kept_ = !kept.empty();
  if (!kept.empty()) {
    Say("Could not remove " + Names(kept) + ", left in " + folder_ +
        " by an interrupted run: varnel will take " + ItOrThem(kept) + " as this run's.");
  }
  return -1;
}

// The trace first, so that it sees the whole send; varnel, then the
// sender: a varnel that cannot be started leaves nothing started.
int Send::Start() {
  if (!options_.trace.empty()) {
    trace_options_.dir = folder_;
    // Every marker there now is this sending's, unless an earlier run's
    // could not be removed: the trace then tells whose each may be.
    trace_options_.fresh = !stale_kept_;
    trace_options_.output_given = true;
    trace_options_.output = options_.trace;
    const std::string why = system_.OpenTraceOutput(options_.trace);
    session_ = std::make_unique<trace::Session>(system_, trace_options_, true, varnel_);
    if (!why.empty() || !session_->Begin()) {
      Say("The trace's lines cannot be written to " + options_.trace +
          ": it goes on without them.");
    }
    session_->VarnelStarting();
  }
  const std::vector<std::string> command = {varnel_};
  if (const std::string why = system_.StartVarnel(command, holder_.varnel); !why.empty()) {
    if (session_) session_->VarnelNotStarted(why);
    return Refused(kCannotRun, "Not started: varnel " + varnel_ + " cannot be run: " + why + ".",
                   "not started: varnel cannot run")
        .status;
  }
  varnel_running_ = true;
  if (session_) session_->VarnelStarted();
  std::string note;
  if (const std::string why = system_.StartSender(options_.sender, holder_.sender, note);
      !why.empty()) {
    system_.StopVarnel(true);
    while (!system_.VarnelEnded(status_)) system_.Wait(kSecond);
    Say("");
    return Refused(kCannotRun,
                   "Not started: the sender " + options_.sender.front() + " cannot be run: " + why +
                       "; varnel, which had started, was ended.",
                   "not started: the sender cannot run")
        .status;
  }
  sender_running_ = true;
  if (!note.empty()) Say(note);
  UpdateLock();
  return -1;
}

void Send::UpdateLock() {
  std::int64_t stamp = 0;
  (void)system_.WriteLock(Encode(holder_), stamp);
}

// A first stop is passed on to varnel, and the sender is ended once
// varnel has (see WaitForSender); a second stop ends both at once.
void Send::OnStop() {
  ++stops_;
  if (varnel_running_) system_.StopVarnel(stops_ > 1);
  if (stops_ > 1 && sender_running_ && !system_.SenderEnded()) system_.EndSender(true);
}

void Send::Step(System::Wake wake) {
  if (wake == System::Wake::kStop) OnStop();
  if (tracing()) session_->Step(wake == System::Wake::kChange);
}

void Send::WatchVarnel() {
  for (;;) {
    const System::Wake wake = system_.Wait(tracing() ? session_->Due() : 60 * kSecond);
    if (wake == System::Wake::kStop) OnStop();
    if (system_.VarnelEnded(status_)) break;
    if (tracing()) session_->Step(wake == System::Wake::kChange);
  }
  varnel_running_ = false;
  if (session_) session_->VarnelEnded(status_);
  ran_on_ = !system_.SenderEnded();
  // varnel's own endings end its line; another may leave a row of dots.
  if (!IsOutcome(status_)) Say("");
}

// The sender must be gone before the next send begins: markers it made
// later would be taken by the next run as its own. It gets the sender
// wait after varnel's end (none after a stop), then it is ended.
void Send::WaitForSender() {
  const Moment since = system_.Now();
  bool told = false;
  while (!system_.SenderEnded()) {
    const Moment limit = stops_ > 0 ? 0 : options_.sender_wait * kSecond;
    const Moment now = system_.Now();
    if (now >= since + limit) {
      EndSenderPastItsTime(since);
      break;
    }
    if (!told && now >= since + kTellWaiting) {
      Say("The sender is still running: waiting up to " + std::to_string(options_.sender_wait) +
          " s for it to end.");
      told = true;
    }
    Moment next = since + limit;
    if (!told) next = std::min(next, since + kTellWaiting);
    Step(system_.Wait(std::min(next - now, tracing() ? session_->Due() : next - now)));
  }
  sender_running_ = !system_.SenderEnded();
  if (!sender_running_ && session_) session_->SenderEnded();
}

// Asks the sender and all it started to end, then ends them at once.
void Send::EndSenderPastItsTime(Moment since) {
  ended_by_us_ = true;
  for (const bool hard : {false, true}) {
    system_.EndSender(hard);
    const Moment asked = system_.Now();
    while (!system_.SenderEnded() && system_.Now() < asked + kGrace) {
      Step(system_.Wait(
          std::min(asked + kGrace - system_.Now(), tracing() ? session_->Due() : kGrace)));
    }
    if (system_.SenderEnded()) break;
  }
  const std::string process = "process " + std::to_string(holder_.sender.id);
  if (!system_.SenderEnded()) {
    could_not_end_ = true;
    Say("The sender (" + process + ") could not be ended: the lock in " + folder_ +
        " keeps the next send out until it has ended.");
  } else if (stops_ > 0) {
    Say("Interrupted: ended the sender (" + process + ") and all it started.");
  } else {
    Say("The sender still ran " + std::to_string((system_.Now() - since) / kSecond) +
        " s after varnel ended: ended it (" + process + ") and all it started.");
  }
}

// The trace watches on until every change before the sender's end has
// been told, and judges before the markers left are removed.
void Send::FinishTrace() {
  if (session_ == nullptr) return;
  if (sender_running_) session_->Stop();
  while (!session_->done()) {
    const System::Wake wake = system_.Wait(session_->Due());
    if (wake == System::Wake::kStop) {
      ++stops_;
      session_->Stop();
      break;
    }
    session_->Step(wake == System::Wake::kChange);
  }
}

// What the sender made that varnel did not remove (made after its
// clean-up, or left when it was interrupted) is of no run now, and would
// be taken by the next one as its own.
void Send::RemoveLeft() {
  if (sender_running_) return;
  std::vector<int> kept;
  for (const int index : Markers()) {
    (system_.RemoveFile(MarkerPath(base_, index)) ? left_ : kept).push_back(index);
  }
  if (!left_.empty()) {
    Say("Removed " + Names(left_) +
        ", which this run's sender made and varnel did not remove: left there, the next run "
        "of varnel would have taken " +
        ItOrThem(left_) + " as its own.");
  }
  if (!kept.empty()) {
    Say("Could not remove " + Names(kept) +
        ", which this run's sender made and varnel did not remove: the next run of varnel will "
        "take " +
        ItOrThem(kept) + " as its own.");
  }
}

Ending Send::Finish() {
  const bool late = status_ == 10 &&
                    (ran_on_ || std::find(left_.begin(), left_.end(), kStartMarker) != left_.end());
  if (late) {
    Say(std::find(left_.begin(), left_.end(), kStartMarker) != left_.end()
            ? "The sender started late: it made E5.$$$ after varnel had given up waiting for it. "
              "It may have sent the message: a send now may send it twice."
            : "The sender still ran when varnel gave up waiting for its start: it may have "
              "started late and sent the message: a send now may send it twice.");
  }
  if (session_) {
    const trace::Verdict verdict = session_->verdict();
    if (verdict == trace::Verdict::kBroken) {
      Say("The sender broke the protocol: see " + options_.trace + ".");
    } else if (verdict == trace::Verdict::kUnclear) {
      Say("The trace cannot tell whether the sender kept the protocol: see " + options_.trace +
          ".");
    }
  }
  int status = status_;
  meaning_ = late ? "the sender started late" : Meaning(status_);
  if (stops_ > 0) {
    status = kStopped;
  } else if (!IsOutcome(status_)) {
    Say("varnel was interrupted or ended otherwise than with an outcome of its own (status " +
        std::to_string(status_) + "): exiting with 99.");
    status = kOtherwise;
    meaning_ = Meaning(kOtherwise) + " (status " + std::to_string(status_) + ")";
  }
  Log(status);
  // A sender that could not be ended still holds the lock it inherited.
  if (!could_not_end_) system_.ReleaseLock();
  return Ending{status, status == kStopped};
}

void Send::Log(int status) {
  if (options_.log.empty()) return;
  SendRecord record;
  record.begun = begun_;
  record.ms = (system_.Now() - began_) / 1000;
  record.status = status;
  record.meaning = meaning_;
  if (session_) record.trace = trace::VerdictWord(session_->verdict());
  if (!system_.Append(options_.log, LogLine(record))) {
    Say("The log " + options_.log + " could not be written.");
  }
}

}  // namespace

Ending RunSend(System& system, const std::vector<std::string>& args) {
  const Parsed parsed = ParseArguments(args);
  if (!parsed.error.empty()) {
    system.Say("varnel-send: " + parsed.error + "; see varnel-send --help\n");
    return Ending{kCannotRun, false};
  }
  const Options& options = parsed.options;
  if (options.help) {
    system.Print(Usage());
    return Ending{0, false};
  }
  if (!options.summary.empty()) {
    std::string log;
    if (!system.ReadWhole(options.summary, log)) {
      system.Say("varnel-send: cannot read " + options.summary + "\n");
      return Ending{kCannotRun, false};
    }
    system.Print(Summary(log, options.summary));
    return Ending{0, false};
  }
  return Send(system, options).Run();
}

}  // namespace varnel::send

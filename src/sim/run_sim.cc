// varnel-sim: plays the SMS-sending program's side of the marker protocol.
#include "sim/run_sim.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "markers/directory.h"
#include "markers/markers.h"
#include "sim/scenario.h"
#include "sim/system.h"

namespace varnel::sim {

namespace {

// Gives the one-line account of a step shown for --dry-run and --verbose. The byte count is of
// what this step writes, so for kEndText it counts only the remainder, not the marker's whole
// text.
std::string Describe(const Step& step) {
  const std::string name = MarkerName(step.marker);
  const std::string bytes = std::to_string(step.content.size()) + " bytes of text";
  switch (step.kind) {
    case Step::Kind::kWait:
      return "wait " + SecondsText(step.seconds) + " s";
    case Step::Kind::kCreateDirectory:
      return "create " + name + " as a directory";
    case Step::Kind::kBeginText:
      // The sharing note appears only when share_read is false, which Plan sets only for
      // --hold-text.
      return "create " + name + " (" + bytes + ") and keep it open" +
             (step.share_read ? "" : " without read sharing");
    case Step::Kind::kEndText:
      return "write " + bytes + " more to " + name + " and close it";
    case Step::Kind::kWaitInput:
      return "wait for a line on standard input";
    case Step::Kind::kCreate:
      break;
  }
  // kCreate leaves the switch and ends here; a marker with no text, such as the start or finish
  // marker, is described by its name alone.
  return "create " + name + (step.content.empty() ? "" : " (" + bytes + ")");
}

// Plays the steps; the files kept open between steps are closed at the end
// whatever happens.
class Player {
 public:
  explicit Player(std::string base) : base_(std::move(base)) {}

  // Carries out one step. It returns false, after reporting on standard error, when a file or
  // directory cannot be made or written, and RunSim then stops with status 1.
  bool Play(const Step& step) {
    const std::string path = MarkerPath(base_, step.marker);
    switch (step.kind) {
      case Step::Kind::kWait:
        Pause(step.seconds);
        return true;
      case Step::Kind::kWaitInput:
        // Up to a line end or the end of the input; what it says is not read.
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
        return true;
      case Step::Kind::kCreateDirectory:
        return Check(MakeDirectory(path), path);
      case Step::Kind::kEndText: {
        // operator[] makes an empty entry when no kBeginText opened this marker, so `file` is null
        // and the step fails instead of writing.
        std::unique_ptr<NewFile>& file = open_[step.marker];
        const bool ended = file && file->Write(step.content) && file->Close();
        // The entry is emptied whether or not the write and close succeeded, so no later step
        // finds a file open for this marker.
        file.reset();
        return Check(ended, path);
      }
      case Step::Kind::kCreate:
      case Step::Kind::kBeginText:
        break;
    }
    // The whole content is written before the next step, which may be the
    // finish marker.
    std::unique_ptr<NewFile> file = CreateNewFile(path, step.share_read);
    if (!file || !file->Write(step.content)) return Check(false, path);
    // A kBeginText file stays open in open_ until its marker's kEndText, holding either the first
    // part of the text (--late-text) or all of it without read sharing (--hold-text).
    if (step.kind == Step::Kind::kBeginText) {
      open_[step.marker] = std::move(file);
      return true;
    }
    return Check(file->Close(), path);
  }

 private:
  static bool Check(bool done, const std::string& path) {
    if (!done) WriteError("varnel-sim: cannot create " + path + "\n");
    return done;
  }

  std::string base_;
  // Files opened by kBeginText, keyed by marker number.
  std::map<int, std::unique_ptr<NewFile>> open_;
};

}  // namespace

int RunSim(const std::vector<std::string>& args) {
  const PathSyntax syntax = ArgumentSyntax();
  const Parsed parsed = ParseArguments(args, syntax);
  if (!parsed.error.empty()) {
    WriteError("varnel-sim: " + parsed.error + "\nTry 'varnel-sim --help'.\n");
    return 2;
  }
  Options options = parsed.options;
  // With --beside, the folder is recomputed from the real file behind the given path, replacing
  // the one that ParseArguments took from the path as written.
  if (!options.beside.empty()) options.dir = ProgramDirectory(RealFile(options.beside), syntax);
  if (options.help) {
    WriteOut(Usage());
    return 0;
  }
  // hold_text is negative when --hold-text was not given, so only that option is refused where
  // files lack sharing modes.
  if (options.hold_text >= 0 && !HasSharingModes()) {
    WriteError("varnel-sim: --hold-text needs Windows, where files have sharing modes\n");
    return 2;
  }

  std::optional<std::string> detail;
  if (!options.detail_file.empty()) {
    detail.emplace();
    if (!ReadWholeFile(options.detail_file, *detail)) {
      WriteError("varnel-sim: cannot read " + options.detail_file + "\n");
      return 2;
    }
  } else if (!options.detail_lines.empty()) {
    // Lines end in CR LF, as a Windows sender writes them.
    detail.emplace();
    // Each --detail line becomes one line of the text, in the order given.
    for (const std::string& line : options.detail_lines) *detail += DetailText(line) + "\r\n";
  }

  Player player(MarkerBaseIn(options.dir, syntax));
  for (const Step& step : Plan(options, detail)) {
    if (options.dry_run || options.verbose) WriteError("varnel-sim: " + Describe(step) + "\n");
    // A dry run describes every step but creates nothing, and it ends with status 0.
    if (options.dry_run) continue;
    if (!player.Play(step)) return 1;
  }
  return 0;
}

}  // namespace varnel::sim

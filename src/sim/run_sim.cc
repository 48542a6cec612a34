// varnel-sim: plays the SMS-sending program's side of the marker protocol.
#include "sim/run_sim.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "sim/scenario.h"
#include "sim/system.h"

namespace varnel::sim {

namespace {

std::string Describe(const Step& step) {
  std::ostringstream text;
  if (step.kind == Step::Kind::kWait) {
    text << "wait " << step.seconds << " s";
  } else {
    text << "create " << MarkerName(step.marker);
    if (!step.content.empty()) text << " (" << step.content.size() << " bytes of text)";
  }
  return text.str();
}

// Writes the whole content, then closes the file: the text is complete
// before the next step creates the finish marker.
bool CreateMarker(const std::string& dir, const Step& step) {
  const std::string path = JoinPath(dir, MarkerName(step.marker));
  if (!WriteWholeFile(path, step.content)) {
    std::cerr << "varnel-sim: cannot create " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int RunSim(const std::vector<std::string>& args) {
  const Parsed parsed = ParseArguments(args);
  if (!parsed.error.empty()) {
    std::cerr << "varnel-sim: " << parsed.error << "\nTry 'varnel-sim --help'.\n";
    return 2;
  }
  const Options& options = parsed.options;
  if (options.help) {
    std::cout << Usage();
    return 0;
  }

  std::optional<std::string> detail;
  if (!options.detail_file.empty()) {
    detail.emplace();
    if (!ReadWholeFile(options.detail_file, *detail)) {
      std::cerr << "varnel-sim: cannot read " << options.detail_file << "\n";
      return 2;
    }
  } else if (!options.detail_lines.empty()) {
    // Lines end in CR LF, as a Windows sender writes them.
    detail.emplace();
    for (const std::string& line : options.detail_lines) *detail += DetailText(line) + "\r\n";
  }

  for (const Step& step : Plan(options, detail)) {
    if (options.dry_run || options.verbose) std::cerr << "varnel-sim: " << Describe(step) << "\n";
    if (options.dry_run) continue;
    if (step.kind == Step::Kind::kWait) {
      std::this_thread::sleep_for(std::chrono::duration<double>(step.seconds));
    } else if (!CreateMarker(options.dir, step)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace varnel::sim

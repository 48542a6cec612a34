// The marker files through which the sending program reports its progress:
// E1.$$$ to E6.$$$ in the directory of the monitor's own executable.
#ifndef VARNEL_MARKERS_MARKERS_H_
#define VARNEL_MARKERS_MARKERS_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace varnel {

/// Marker indexes. 1 to 4 report a failure of sending (the first present
/// wins); 5 says sending has begun, 6 that it has ended.
constexpr int kFirstOutcomeMarker = 1;
constexpr int kLastOutcomeMarker = 4;
constexpr int kStartMarker = 5;
constexpr int kFinishMarker = 6;

/// True for outcome markers 2 and 3, the detail files: their lines of text
/// are echoed beneath the report.
constexpr bool IsDetailMarker(int index) { return index == 2 || index == 3; }

/// The outcome that the outcome markers give: the lowest index from 1 to 4
/// for which `present(index)` is true, asked in that order and no further
/// than the first that is; 0 (the message was sent) when none is.
template <typename Present>
int OutcomeOf(Present present) {
  for (int index = kFirstOutcomeMarker; index <= kLastOutcomeMarker; ++index) {
    if (present(index)) return index;
  }
  return 0;
}

/// The prefix of every marker path for an executable: its directory, the
/// platform's separator and "E". Touches no file.
std::string MarkerBase(std::string_view executable_path, const PathSyntax& syntax);

/// The prefix of every marker path in the directory `directory`: the
/// directory, the platform's separator and "E" (a single "/E" for the POSIX
/// root; a DOS drive root's `\` is doubled, as in MarkerBase).
std::string MarkerBaseIn(std::string_view directory, const PathSyntax& syntax);

/// The path of marker `index` (1 to 6): the base, the digit, ".$$$".
std::string MarkerPath(std::string_view base, int index);

/// The file name of marker `index` (1 to 6): "E1.$$$" to "E6.$$$".
std::string MarkerName(int index);

/// True when marker `index` is present: an entry of its name exists and is
/// not a directory. A failed test counts as absent.
bool MarkerExists(Platform& platform, std::string_view base, int index);

/// Deletes every marker that is present, 1 to 6 in order, ignoring failures.
/// Leaves alone an entry that is not present by MarkerExists (a directory).
void RemoveMarkers(Platform& platform, std::string_view base);

}  // namespace varnel

#endif  // VARNEL_MARKERS_MARKERS_H_

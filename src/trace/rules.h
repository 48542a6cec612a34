// The protocol that varnel relies on, as one table of rules. Each rule has
// a key, a check of a sending in one reading of what the trace saw (whose
// each marker is, what a writer that still held a file did, and one way
// varnel can have run), and its words. A check says where the rule is
// broken: in that reading for certain, or where its moments fall one way
// (one moment after another). The verdict (verdict.h) asks every reading.
#ifndef VARNEL_TRACE_RULES_H_
#define VARNEL_TRACE_RULES_H_

#include <set>
#include <string>
#include <vector>

#include "trace/model.h"
#include "trace/sending.h"

namespace varnel::trace {

/// What a sending's own markers say when they give no outcome.
constexpr int kUnfinished = -1;  // no finish marker of its own
constexpr int kNoStart = -2;     // markers of its own, but no start marker

/// One reading of a sending: whose each marker is, which doubts about a
/// writer are taken, and one way varnel ran.
struct Reading {
  const Sending* sending = nullptr;
  std::vector<unsigned> owner;  // by mark: one Owner bit
  std::vector<bool> doubted;    // by mark: its writer's unseen write taken as made
  Leaf* leaf = nullptr;
  bool nobody = false;  // for an idle sending: no varnel watches it
  int start = -1;       // this sending's start marker (a mark), -1 none
  int finish = -1;      // and its finish marker
  int meant = 0;  // what its markers say: an outcome, kOutcomeNeverStarted, kNoStart, kUnfinished

  bool Mine(int mark) const { return owner[static_cast<std::size_t>(mark)] == kThis; }
};

/// Where a rule is broken in a reading.
struct Break {
  int rule = 0;            // its row in the table
  std::vector<int> marks;  // the marks it names
  int fact = -1;           // the fact it turns on, if any (a write)
  bool always = true;      // else only where every difference of `when` holds
  std::vector<Difference> when;
  int how = 0;  // which way it is broken, where a rule has several
  std::string Key() const;
};

/// Why the trace cannot tell whether a rule was broken.
enum class Doubt {
  kNone,     // it can: proven
  kTiming,   // the moments it saw leave either order
  kWhose,    // whose a marker is
  kHeld,     // what a writer that still held a text wrote after varnel read it
  kWaiting,  // whether a varnel still waits for the finish marker
};

/// What the verdict found of one break: enough for its words.
struct Said {
  Break sample;         // the break, as one reading has it
  bool proven = false;  // broken in every reading, for every moment
  Doubt doubt = Doubt::kNone;
  std::set<int> outcomes;  // what varnel reports (reported) in the readings that break it
  std::set<int> possible;  // what its runs there report, whatever varnel reported
  std::set<int> meant;     // what the sending meant in those readings
  bool reported = false;   // varnel ended with an outcome: the past tense
  int status = -1;
};

struct Rule {
  const char* key;
  /// Whether a marker that came and went between two looks, unseen, can
  /// mend it, where the trace watched by looks alone: such a break is
  /// never proven.
  enum class Unseen {
    kCannotMend,
    kMayMend,
    kMayMendUnlessReported,  // but for what varnel's exit status says it reported
  } unseen;
  bool MayMend(const Sending& sending) const {
    return !sending.told && (unseen == Unseen::kMayMend ||
                             (unseen == Unseen::kMayMendUnlessReported && !sending.reported));
  }
  void (*check)(const Reading& reading, std::vector<Break>& breaks);
  std::string (*words)(const Sending& sending, const Moments& moments, const Said& said);
};

/// The rules, in the order their lines are told. The last, that varnel
/// reports what the sending meant, is asked only where no other is broken.
const std::vector<Rule>& Rules();

/// What the markers of this sending say in `reading` (its owner and leaf
/// set): its start and finish marks, and what it meant.
void Reckon(Reading& reading);

/// "E1.$$$", "E1.$$$ and E6.$$$": the names of marks.
std::string MarkNames(const Sending& sending, const std::vector<int>& marks);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_RULES_H_

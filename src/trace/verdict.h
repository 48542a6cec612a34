// The verdict on one sending, by one quantifier over every reading of what
// the trace saw: a BREACH where every reading breaks a rule of the table
// (rules.h), naming each rule broken in all of them, or each way, where
// which differs; UNCLEAR where some reading breaks one and some none;
// "kept" only where none does. A reading is whose each marker is, what a
// writer still holding a file did, and one way varnel can have run (the
// replay, model.h). Another program's acts are no reading where a reading
// without them fits: a marker removed by a program other than varnel is
// assumed only where nothing else fits, and then named.
#ifndef VARNEL_TRACE_VERDICT_H_
#define VARNEL_TRACE_VERDICT_H_

#include <set>
#include <string>
#include <vector>

#include "trace/sending.h"

namespace varnel::trace {

/// A line of the verdict: a BREACH (proven), or what the trace cannot tell.
struct Finding {
  std::string key;
  std::string text;
  bool proven = true;
};

struct Judgement {
  std::set<int> outcomes;  // every outcome varnel can have reported
  std::string summary;     // what varnel reports, for the run's line
  std::string mismatch;    // what varnel reported against the prediction; empty if it fits
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // what other programs did, told as it is
  bool broken = false;             // every reading breaks a rule
  bool kept = false;               // no reading does
};

Judgement Judge(const Sending& sending);

}  // namespace varnel::trace

#endif  // VARNEL_TRACE_VERDICT_H_

#include "trace/cosim_neighbours.h"

#include <algorithm>
#include <set>
#include <utility>

#include "markers/markers.h"

namespace varnel::trace::cosim {

namespace {

// An act of the world: of sending `group`'s program, or (-1) of another.
struct Place {
  int group = -1;
  std::size_t at = 0;
};

std::vector<Act>& ActsIn(World& world, int group) {
  return group < 0 ? world.others : world.sendings[static_cast<std::size_t>(group)].acts;
}

const std::vector<Act>& ActsIn(const World& world, int group) {
  return group < 0 ? world.others : world.sendings[static_cast<std::size_t>(group)].acts;
}

bool SameThing(const Act& a, const Act& b) {
  return a.handle >= 0 ? a.handle == b.handle : a.index == b.index;
}

constexpr Micros kMinute = 60 * kSecond;

std::string Seconds(Micros at) { return std::to_string(at / 1000) + " ms"; }

class Search {
 public:
  Search(const World& world, const Simulation& simulation, const std::vector<Call>& calls,
         const Wanted& wanted, std::size_t budget)
      : world_(world), simulation_(simulation), calls_(calls), wanted_(wanted), budget_(budget) {
    for (const Call& call : calls) {
      const bool look = call.kind == Call::Kind::kLook || call.kind == Call::Kind::kTryOpen;
      if (look) looks_[static_cast<std::size_t>(call.index)].push_back(call.at);
      if (look || call.kind == Call::Kind::kNotices) {
        sights_[static_cast<std::size_t>(call.index)].push_back(call.at);
      }
      if (call.kind == Call::Kind::kNotices) {
        for (auto& sights : sights_) sights.push_back(call.at);
      }
    }
    for (auto& sights : sights_) std::sort(sights.begin(), sights.end());
  }

  std::optional<Neighbour> Run() {
    for (int group = 0; group < static_cast<int>(world_.sendings.size()); ++group) MoveActs(group);
    MoveActs(-1);
    for (std::size_t k = 0; k < world_.sendings.size(); ++k) Varnel(k);
    PreTrace();
    Unseen();
    for (std::size_t k = 0; k < world_.sendings.size(); ++k) Reown(k);
    return found_;
  }

 private:
  bool Done() const { return found_.has_value() || tried_ >= budget_; }

  // A neighbour counts where the trace, asking the same questions, gets
  // the same answers. The trace presumes one sending at a time, as the
  // protocol does: a neighbour that begins a sending before the varnel
  // of the one before has ended, where this world did not, is not one.
  void Try(World candidate, std::string how) {
    if (Done()) return;
    ++tried_;
    const Simulation simulation = Simulate(candidate);
    if (!AnswersAlike(calls_, simulation.history)) return;
    std::vector<Truth> truths = Judge(candidate, simulation);
    for (std::size_t k = 0; k < truths.size(); ++k) {
      if (truths[k].Keys().count(kOverlap) > Overlaps(k)) return;
    }
    if (!wanted_(candidate, truths)) return;
    found_ = Neighbour{std::move(candidate), std::move(truths), std::move(how)};
  }

  std::size_t Overlaps(std::size_t k) const {
    if (own_truths_.empty()) own_truths_ = Judge(world_, simulation_);
    return k < own_truths_.size() ? own_truths_[k].Keys().count(kOverlap) : 0;
  }

  // The moments an act can move to unseen: the two ends of the time
  // between the trace's sights of its marker around it (`sights`), and a
  // few moments near it, each kept within the acts on the same file
  // before and after it.
  std::vector<Micros> Targets(const Place& place, const std::vector<Micros>& sights) const {
    const std::vector<Act>& acts = ActsIn(world_, place.group);
    const Act& act = acts[place.at];
    Micros lo = 1;
    Micros hi = world_.stop_at;
    for (std::size_t i = 0; i < acts.size(); ++i) {
      if (i == place.at || !SameThing(acts[i], act)) continue;
      if (acts[i].at <= act.at && i < place.at) lo = std::max(lo, acts[i].at + 1);
      if (acts[i].at >= act.at && i > place.at) hi = std::min(hi, acts[i].at - 1);
    }
    const auto after = std::lower_bound(sights.begin(), sights.end(), act.at);
    std::set<Micros> targets;
    if (after != sights.begin()) targets.insert(*(after - 1) + 1);
    if (after != sights.end()) targets.insert(*after);
    for (const Micros delta : {kMs, 10 * kMs, 100 * kMs, kSecond}) {
      targets.insert(act.at - delta);
      targets.insert(act.at + delta);
    }
    std::vector<Micros> kept;
    for (const Micros target : targets) {
      if (target >= lo && target <= hi && target != act.at) kept.push_back(target);
    }
    return kept;
  }

  // Moves each act of `group` that came after the trace began: alone, and
  // on Windows with its notice kept where it was told.
  void MoveActs(int group) {
    const std::vector<Act>& acts = ActsIn(world_, group);
    for (std::size_t i = 0; i < acts.size() && !Done(); ++i) {
      const Act& act = acts[i];
      if (act.at <= 0) continue;
      const auto index = static_cast<std::size_t>(act.index);
      for (const Micros target : Targets(Place{group, i}, sights_[index])) {
        Move(Place{group, i}, target, false);
      }
      // A write with what follows it on the same handle (its close): a
      // close Windows never tells.
      if (act.what == Act::What::kWrite) {
        std::set<Micros> shifts = {10 * kMs, 100 * kMs};
        // To just after each marker the program made after it.
        for (const Act& later : acts) {
          if (later.at > act.at && later.what == Act::What::kCreate) {
            shifts.insert(later.at + 1 - act.at);
          }
        }
        for (const Micros shift : shifts) MoveTail(group, i, shift);
      }
      if (!world_.flavour.windows || !world_.flavour.notices) continue;
      for (const Micros target : Targets(Place{group, i}, looks_[index])) {
        Move(Place{group, i}, target, true);
      }
    }
  }

  // Act `i` of `group` and every later act on its handle, `shift` later,
  // each told as before.
  void MoveTail(int group, std::size_t i, Micros shift) {
    World candidate = world_;
    std::vector<Act>& acts = ActsIn(candidate, group);
    const int handle = acts[i].handle;
    for (std::size_t j = i; j < acts.size(); ++j) {
      if (acts[j].handle != handle) continue;
      acts[j].at += shift;
      Micros& delay = acts[j].what == Act::What::kWrite ? acts[j].disk_after : acts[j].told_after;
      delay = std::max<Micros>(0, delay - shift);
    }
    std::stable_sort(acts.begin(), acts.end(),
                     [](const Act& a, const Act& b) { return a.at < b.at; });
    Try(std::move(candidate), "act " + std::to_string(i) + " of " +
                                  (group < 0 ? "others" : "sending " + std::to_string(group)) +
                                  " and what follows on its file moved by " + Seconds(shift));
  }

  void Move(const Place& place, Micros target, bool keep_told) {
    World candidate = world_;
    Act& act = ActsIn(candidate, place.group)[place.at];
    const Micros shift = target - act.at;
    if (keep_told) {
      const bool write = act.what == Act::What::kWrite;
      Micros& delay = write ? act.disk_after : act.told_after;
      delay -= shift;
      if (delay < 0 || (!write && delay > world_.flavour.notice_max)) return;
    }
    act.at = target;
    Try(std::move(candidate),
        "act " + std::to_string(place.at) + " of " +
            (place.group < 0 ? "others" : "sending " + std::to_string(place.group)) + " moved by " +
            Seconds(shift) + (keep_told ? ", told as before" : ""));
  }

  Micros timing_first(std::size_t k) const { return world_.sendings[k].timing.first; }

  // The sending's varnel quicker or slower where the trace did not see it.
  void Varnel(std::size_t k) {
    if (!world_.sendings[k].has_varnel) return;
    const auto vary = [&](const std::string& what, auto change) {
      World candidate = world_;
      change(candidate.sendings[k].timing);
      Try(std::move(candidate), "varnel " + std::to_string(k) + ": " + what);
    };
    const std::size_t used = simulation_.varnels[k].pauses;
    for (const Micros delta :
         {-500 * kMs, -100 * kMs, -10 * kMs, -kMs, kMs, 10 * kMs, 100 * kMs, 500 * kMs}) {
      vary("first test moved by " + Seconds(delta),
           [delta](Timing& timing) { timing.first = std::max<Micros>(0, timing.first + delta); });
      // Its first test moved, its pauses making up for it: its later tests
      // come about as they did.
      if (used == 0 || timing_first(k) + delta < 0) continue;
      vary("first test moved by " + Seconds(delta) + ", the pauses after it making up for it",
           [delta, used](Timing& timing) {
             timing.first += delta;
             for (std::size_t i = 0; i < used && i < timing.pauses.size(); ++i) {
               timing.pauses[i] -= delta / static_cast<Micros>(used);
             }
           });
    }
    for (const Micros delta : {-20 * kMs, -5 * kMs, -kMs, kMs, 5 * kMs, 20 * kMs}) {
      vary("pauses longer by " + Seconds(delta), [delta](Timing& timing) {
        for (Micros& pause : timing.pauses) pause += delta;
      });
      for (std::size_t back = 1; back <= 2 && back <= used; ++back) {
        vary("pause " + std::to_string(used - back) + " longer by " + Seconds(50 * delta),
             [delta, at = used - back](Timing& timing) {
               if (at < timing.pauses.size()) timing.pauses[at] += 50 * delta;
             });
      }
    }
    for (const Micros delta : {kMs, 10 * kMs, 100 * kMs}) {
      vary("steps longer by " + Seconds(delta), [delta](Timing& timing) {
        for (Micros& step : timing.steps) step += delta;
      });
      vary("reads longer by " + Seconds(delta), [delta](Timing& timing) {
        for (Micros& read : timing.reads) read += delta;
      });
    }
  }

  // Markers there before the trace began: whose they are, and when and in
  // which order they were made, the trace cannot see. As the system takes
  // it (varnel-send removes older markers as an interrupted run's, and
  // starts nothing beside younger ones), a sending's markers come within a
  // minute of its varnel's start, and an earlier run's before that.
  void PreTrace() {
    for (int group = -1; group < static_cast<int>(world_.sendings.size()) && !Done(); ++group) {
      const std::vector<Act>& acts = ActsIn(world_, group);
      for (const Act& act : acts) {
        if (act.at > 0 || (act.what != Act::What::kCreate && act.what != Act::What::kMkdir)) {
          continue;
        }
        const bool young = act.at > FirstStart() - kMinute;
        if (!world_.fresh && !world_.sendings.empty() && young == (group < 0)) Flip(group, act);
        Shift(group, act, group < 0 ? Micros{-2} * 3600 * kSecond : Micros{-1});
      }
    }
  }

  // When the first sending's varnel started: the trace began by then.
  Micros FirstStart() const {
    const Sending& first = world_.sendings.front();
    return first.has_varnel ? first.timing.start : 0;
  }

  // The acts on the file of `made` given to the other owner.
  void Flip(int group, const Act& made) {
    World candidate = world_;
    for (Act& act : ActsIn(candidate, group)) {
      if (act.at > 0 || !SameThing(act, made)) continue;
      if (group < 0) {
        act.who = Who::kSender;
        act.sending = 0;
      } else {
        act.who = Who::kLeftover;
        act.sending = -1;
      }
    }
    Try(std::move(candidate), MarkerName(made.index) + " made before the trace by " +
                                  (group < 0 ? "this sending" : "an earlier run"));
  }

  // The acts on the file of `made` moved together to end at `end`.
  void Shift(int group, const Act& made, Micros end) {
    World candidate = world_;
    Micros last = kBeforeTrace;
    for (const Act& act : ActsIn(world_, group)) {
      if (act.at <= 0 && SameThing(act, made)) last = std::max(last, act.at);
    }
    for (Act& act : ActsIn(candidate, group)) {
      if (act.at <= 0 && SameThing(act, made)) act.at += end - last;
    }
    Try(std::move(candidate), MarkerName(made.index) + " made before the trace, at another moment");
  }

  // A write after a deletion of a file its writer still held: unseen on
  // POSIX, and pending on Windows; added where there was none, taken away
  // where there was.
  void Unseen() {
    for (std::size_t k = 0; k < world_.sendings.size() && !Done(); ++k) {
      const std::vector<Act>& acts = world_.sendings[k].acts;
      for (const Act& close : acts) {
        if (close.what != Act::What::kClose) continue;
        const Micros deleted = DeletedWhileHeld(close, acts);
        if (deleted < 0) continue;
        World added = world_;
        Act write = close;
        write.what = Act::What::kWrite;
        write.at = deleted + (close.at - deleted) / 2;
        write.bytes = "unseen\n";
        added.sendings[k].acts.push_back(write);
        std::stable_sort(added.sendings[k].acts.begin(), added.sendings[k].acts.end(),
                         [](const Act& a, const Act& b) { return a.at < b.at; });
        Try(std::move(added), "a write after " + MarkerName(close.index) + " was deleted");
        World taken = world_;
        std::vector<Act>& own = taken.sendings[k].acts;
        own.erase(std::remove_if(own.begin(), own.end(),
                                 [&](const Act& act) {
                                   return act.what == Act::What::kWrite &&
                                          act.handle == close.handle && act.at > deleted;
                                 }),
                  own.end());
        Try(std::move(taken), "no write after " + MarkerName(close.index) + " was deleted");
      }
    }
  }

  // Which sending made a marker, the trace cannot see: each file of
  // sending `k`'s program made by the sending before or after it instead
  // (before the first, by an earlier run's program, late; after the last,
  // by a sending that followed), alone, or with
  // every file sending `k` made before it (given to the one before) or
  // after it (to the one after).
  void Reown(std::size_t k) {
    const std::vector<Act>& acts = world_.sendings[k].acts;
    for (std::size_t i = 0; i < acts.size() && !Done(); ++i) {
      if (acts[i].what != Act::What::kCreate && acts[i].what != Act::What::kMkdir) continue;
      for (const int other : {static_cast<int>(k) - 1, static_cast<int>(k) + 1}) {
        for (const bool all : {false, true}) {
          const Act& from = acts[i];
          const auto moves = [&](const Act& act) {
            if (!all) return SameThing(act, from);
            return other < static_cast<int>(k) ? act.at <= from.at : act.at >= from.at;
          };
          Give(k, other, moves,
               MarkerName(from.index) + (all ? " and the files before or after it" : "") +
                   " of sending " + std::to_string(k) + " made by " +
                   (other < 0 ? "an earlier run" : "sending " + std::to_string(other)));
        }
      }
    }
  }

  // Whether the acts `moves` picks (with every other act on their files)
  // came before the rest of sending `k` and before its varnel started, as
  // an earlier run's must, else two sendings went on at once. Where the
  // trace watches on its own it does not see varnel start, only what its
  // tests lead to: the varnel is then started later, its first test after
  // those acts and its pauses shorter, so that its later tests come as
  // they did.
  template <typename Moves>
  bool BeforeSending(World& candidate, std::size_t k, Moves moves,
                     const std::set<int>& handles) const {
    Sending& sending = candidate.sendings[k];
    Micros kept = kNever;
    Micros given = kBeforeTrace;
    for (const Act& act : sending.acts) {
      if (moves(act) || handles.count(act.handle) != 0) {
        given = std::max(given, act.at);
      } else {
        kept = std::min(kept, act.at);
      }
    }
    if (given >= kept) return false;
    if (!sending.has_varnel) return true;
    Timing& timing = sending.timing;
    if (given < timing.start) return true;
    if (world_.child) return false;
    const Micros first = std::max(timing.start + timing.first, given + 1);
    const Micros later = first - timing.start - timing.first;
    const std::size_t used = simulation_.varnels[k].pauses;
    if (later > 0 && used == 0) return false;
    for (std::size_t i = 0; i < used && i < timing.pauses.size(); ++i) {
      timing.pauses[i] -=
          later / static_cast<Micros>(used) + (i == 0 ? later % static_cast<Micros>(used) : 0);
    }
    timing.start = given + 1;
    timing.first = first - timing.start;
    return true;
  }

  // Gives the acts of sending `k` that `moves` picks, and every other act
  // on their files, to sending `other` (-1: an earlier run; one past the
  // last: a sending begun after it, with no varnel the trace saw).
  template <typename Moves>
  void Give(std::size_t k, int other, Moves moves, const std::string& how) {
    const bool added = other == static_cast<int>(world_.sendings.size());
    if (added && world_.child && !Remakes(k, moves)) return;
    World candidate = world_;
    if (added) {
      Sending follower;
      follower.has_varnel = false;
      follower.plan = "a sending begun after the last";
      candidate.sendings.push_back(follower);
    }
    std::vector<Act>& from = candidate.sendings[k].acts;
    std::vector<Act>& to = ActsIn(candidate, other);
    std::set<int> handles;
    for (const Act& act : from) {
      if (moves(act) && act.handle >= 0) handles.insert(act.handle);
    }
    if (other < 0 && !BeforeSending(candidate, k, moves, handles)) return;
    for (auto act = from.begin(); act != from.end();) {
      if (!moves(*act) && handles.count(act->handle) == 0) {
        ++act;
        continue;
      }
      act->who = other < 0 ? Who::kLeftover : Who::kSender;
      act->sending = other;
      to.push_back(*act);
      act = from.erase(act);
    }
    std::stable_sort(to.begin(), to.end(), [](const Act& a, const Act& b) { return a.at < b.at; });
    Try(std::move(candidate), how);
  }

  // Whether each marker among the acts `moves` picks of sending `k` is one
  // that the sending made besides. A trace that runs varnel is told that
  // the sending is the one varnel was started with: a marker of a name it
  // made once is its own; one made a second time may be a next sending's.
  template <typename Moves>
  bool Remakes(std::size_t k, Moves moves) const {
    const std::vector<Act>& acts = world_.sendings[k].acts;
    return std::all_of(acts.begin(), acts.end(), [&](const Act& act) {
      if (!moves(act) || act.what != Act::What::kCreate) return true;
      return std::any_of(acts.begin(), acts.end(), [&](const Act& other) {
        return !moves(other) && other.what == Act::What::kCreate && other.index == act.index;
      });
    });
  }

  // When the file that `close` closes was deleted while held, -1 if not.
  Micros DeletedWhileHeld(const Act& close, const std::vector<Act>& acts) const {
    Micros made = -1;
    for (const Act& act : acts) {
      if (act.handle == close.handle && act.what == Act::What::kCreate) made = act.at;
    }
    if (made < 0) return -1;
    for (const Act& act : simulation_.history.acts) {
      if (act.what == Act::What::kDelete && !act.failed && act.index == close.index &&
          act.at > made && act.at < close.at) {
        return act.at;
      }
    }
    return -1;
  }

  const World& world_;
  const Simulation& simulation_;
  mutable std::vector<Truth> own_truths_;
  const std::vector<Call>& calls_;
  const Wanted& wanted_;
  std::size_t budget_;
  std::size_t tried_ = 0;
  std::optional<Neighbour> found_;
  // The moments the trace saw each marker: looks and instant opens of it,
  // and (sights) every reading of notices.
  std::array<std::vector<Micros>, 7> looks_;
  std::array<std::vector<Micros>, 7> sights_;
};

}  // namespace

bool EarlierRunLate(const World& world) {
  return std::any_of(world.others.begin(), world.others.end(),
                     [](const Act& act) { return act.who == Who::kLeftover && act.at > 0; });
}

std::optional<Neighbour> FindNeighbour(const World& world, const Simulation& simulation,
                                       const std::vector<Call>& calls, const Wanted& wanted,
                                       std::size_t budget) {
  Search search(world, simulation, calls, wanted, budget);
  return search.Run();
}

}  // namespace varnel::trace::cosim

// How the long-running trace fares over a month of nights: RUNS sendings
// one after another (default 10,000), each a start marker, an error text,
// a finish marker and varnel's clean-up, watched by the real RunTrace on
// the in-memory system of the tests, whose clock moves only when the
// trace waits or looks. Every 1,000 runs it prints the process's resident
// memory and the processor time the last 1,000 runs took: both stay flat
// when the trace keeps no more of a run than the runs to come can meet.
//   build/default/bench_trace_runs [RUNS]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "trace/fake_system.h"
#include "trace/run_trace.h"

namespace {

using varnel::trace::FakeSystem;
using varnel::trace::Moment;

constexpr Moment kSecond = 1000000;
constexpr Moment kEvery = 3 * kSecond;  // one sending every 3 s of the trace's clock

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sending `n`, and what the bench prints once it has been cleaned up.
void Schedule(FakeSystem& system, int n, int runs, double& cpu) {
  const Moment at = (n + 1) * kEvery;
  system.changes.emplace(at, [](FakeSystem& s) { s.Put("/sms/E5.$$$"); });
  system.changes.emplace(at + 200000, [](FakeSystem& s) { s.Put("/sms/E3.$$$", 40); });
  system.changes.emplace(at + 400000, [](FakeSystem& s) { s.Put("/sms/E6.$$$"); });
  system.changes.emplace(at + 1000000, [n, runs, &cpu](FakeSystem& s) {
    s.Remove("/sms/E3.$$$");
    s.Remove("/sms/E5.$$$");
    s.Remove("/sms/E6.$$$");
    // What the in-memory system itself keeps of the trace's calls.
    s.out.clear();
    s.seen_at.clear();
    s.waits.clear();
    s.tried.clear();
    if ((n + 1) % 1000 == 0 || n + 1 == runs) {
      const double now = CpuMs();
      std::printf("%6d runs: %6ld KiB resident, %7.3f ms of processor time a run\n", n + 1,
                  ResidentKiB(), (now - cpu) / 1000.0);
      std::fflush(stdout);
      cpu = now;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
  FakeSystem system;
  double cpu = CpuMs();
  for (int n = 0; n < runs; ++n) Schedule(system, n, runs, cpu);
  system.stop_at = (runs + 1) * kEvery + 10 * kSecond;
  system.give_up_at = system.stop_at + kSecond;
  const int status =
      varnel::trace::RunTrace(system, {"--dir", "/sms", "--linger", "1", "--verdict", "verdict"});
  std::printf("exit status %d, verdict %s", status, system.files["verdict"].c_str());
  return 0;
}

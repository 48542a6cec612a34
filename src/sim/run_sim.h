// varnel-sim's run, from its arguments to its exit status.
#ifndef VARNEL_SIM_RUN_SIM_H_
#define VARNEL_SIM_RUN_SIM_H_

#include <string>
#include <vector>

namespace varnel::sim {

/// Plays the scenario that `args` (without the program name) asks for.
/// Returns the exit status: 0 played, 1 a marker could not be created,
/// 2 bad arguments or an unreadable --detail-file.
int RunSim(const std::vector<std::string>& args);

}  // namespace varnel::sim

#endif  // VARNEL_SIM_RUN_SIM_H_

// varnel-sim on POSIX: paths and text are bytes, as given.
#include <fstream>
#include <iterator>

#include "sim/run_sim.h"
#include "sim/system.h"

namespace varnel::sim {

bool WriteWholeFile(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  return !file.fail();
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string DetailText(const std::string& argument) { return argument; }

}  // namespace varnel::sim

int main(int argc, char** argv) {
  return varnel::sim::RunSim(std::vector<std::string>(argv + 1, argv + argc));
}

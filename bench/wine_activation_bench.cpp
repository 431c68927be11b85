// How long the Windows build of the camera library takes to activate its
// source under Wine, as the camera service activates it (class object, a new
// activator, ActivateObject; zarn-activation-timer times each):
// - Figure/Activation under Wine/no host: nothing in the channel, so the
//   source makes the block where the camera service looks and finds no mode;
// - Figure/Activation under Wine/host: a host's channel, its mode written.
// Counters: the median and the longest of 20 activations in milliseconds; the
// bar is the camera service's 200 ms for creation without significant work.
//
// The Windows build comes from the windows preset's folder
// (ZARN_WINDOWS_BUILD, default build/windows in the source tree; scripts/bench
// builds what is needed there). Wine runs in a throwaway prefix of its own,
// made by scripts/wine-prefix and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 20;
constexpr double kCreationBudgetMs = 200;

std::string Script(const char* name) { return std::string(ZARN_SOURCE_DIR) + "/scripts/" + name; }

fs::path WindowsBuild() {
  const char* folder = std::getenv("ZARN_WINDOWS_BUILD");
  return folder != nullptr ? fs::path(folder) : fs::path(ZARN_SOURCE_DIR) / "build" / "windows";
}

// Runs `program` to its end with its output into the file `output` (empty:
// none); its exit code.
int Run(const std::string& program, const std::vector<std::string>& arguments,
        const std::string& output = {}) {
  const int descriptor =
      output.empty() ? -1 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  zarn::bench::BenchProcess process(program, arguments, descriptor, descriptor);
  const int code = process.started() ? process.Wait() : -1;
  if (descriptor >= 0) close(descriptor);
  return code;
}

// The Wine prefix of the run, made once for both rows.
class WinePrefix {
 public:
  WinePrefix() {
    std::string pattern = (fs::temp_directory_path() / "zarn-wine-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    const fs::path double_dll = WindowsBuild() / "tests" / "windows" / "mfsensorgroup.dll";
    const int code = Run(Script("wine-prefix"), {prefix(), double_dll.string()});
    if (code != 0) error_ = "scripts/wine-prefix failed (77: Wine cannot start)";
  }
  ~WinePrefix() {
    if (folder_.empty()) return;
    Run(Script("wine-run"), {prefix(), "--stop"});
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string prefix() const { return folder_ + "/prefix"; }
  std::string output() const { return folder_ + "/times.txt"; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
};

void Activation(benchmark::State& state, bool host) {
  const fs::path timer = WindowsBuild() / "bench" / "windows" / "zarn-activation-timer.exe";
  const fs::path library = WindowsBuild() / "camera" / "zarn-camera.dll";
  if (!fs::exists(timer) || !fs::exists(library)) {
    state.SkipWithError(
        "no Windows build: cmake --build --preset windows --target "
        "zarn-activation-timer");
    return;
  }
  static WinePrefix prefix;
  if (!prefix.error().empty()) {
    state.SkipWithError(prefix.error().c_str());
    return;
  }
  std::vector<std::string> arguments = {prefix.prefix(), timer.string(), "Z:" + library.string(),
                                        std::to_string(kRounds)};
  if (host) arguments.push_back("--host");
  std::vector<double> times;
  for (auto _ : state) {
    if (Run(Script("wine-run"), arguments, prefix.output()) != 0) {
      state.SkipWithError("zarn-activation-timer failed");
      return;
    }
    std::ifstream lines(prefix.output());
    for (double milliseconds = 0; lines >> milliseconds;) times.push_back(milliseconds);
  }
  if (times.size() != kRounds) {
    state.SkipWithError("zarn-activation-timer gave too few times");
    return;
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = (times[kRounds / 2 - 1] + times[kRounds / 2]) / 2;
  state.counters["longest_ms"] = times.back();
  state.counters["max_median_ms"] = kCreationBudgetMs;
  state.counters["max_longest_ms"] = kCreationBudgetMs;
}

}  // namespace

int main(int argc, char** argv) {
  zarn::bench::RegisterStreamingRun("Figure/Activation under Wine/no host",
                                    [](benchmark::State& state) { Activation(state, false); });
  zarn::bench::RegisterStreamingRun("Figure/Activation under Wine/host",
                                    [](benchmark::State& state) { Activation(state, true); });
  return zarn::bench::RunBenchmarks(argc, argv);
}

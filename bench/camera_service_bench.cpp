// What zarn-camera-service pays per frame, against a plain memcpy of the same
// bytes measured in the same run: the camera's sample (its copy out of the
// channel into a media buffer) plus the service's copy into the PipeWire
// buffer, at 1080p and 4K. Subject/Service/<size> is the service's path and
// Reference/Service/<size> one plain copy of a frame from memory not in cache
// into memory not in cache, as the service's copy is; the bar (max_ratio) is
// 2.5 at 1080p and 1.2 at 4K: the service's one copy, and little else.
//
// The camera is the real library, loaded through the registry stand-in (kept
// in a temporary folder) as the service loads it; the host's part is played
// by a producer open of the channel that publishes a frame before each
// request, so every sample carries a frame and never black.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "client/camera_client.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

namespace {

constexpr wchar_t kSourceId[] = L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}";

// A private registry and channel name for the run, removed at its end.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    setenv("ZARN_REGISTRY_USER_ROOT", (folder_ + "/user").c_str(), 1);
    setenv("ZARN_REGISTRY_MACHINE_ROOT", (folder_ + "/machine").c_str(), 1);
    const std::wstring key =
        std::wstring(L"Software\\Classes\\CLSID\\") + kSourceId + L"\\InprocServer32";
    zarn::platform::RegistryKey handle{};
    if (zarn::platform::CreateRegistryKey(zarn::platform::RegistryHive::kCurrentUser, key.c_str(),
                                          &handle) != ERROR_SUCCESS) {
      return;
    }
    const std::wstring library = zarn::platform::Utf8ToWide(ZARN_CAMERA_PATH);
    ready_ = zarn::platform::SetRegistryString(handle, nullptr, library.c_str()) == ERROR_SUCCESS;
    zarn::platform::CloseRegistryKey(handle);
  }
  ~BenchEnvironment() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool ready() const { return ready_; }

 private:
  std::string folder_;
  bool ready_ = false;
};

struct FrameSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  double max_ratio;
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080, 2.5}, {"4K", 3840, 2160, 1.2}};

// Enough frames for this much memory, so that a copy rotating over them reads
// and writes memory that is not in this machine's last-level cache (32 MB),
// as the service's copy does: the sample's buffer and the PipeWire buffers
// are each touched once a frame, among others.
constexpr std::size_t kUncachedBytes = 96u << 20;

void ServiceFrame(benchmark::State& state, const FrameSize& size) {
  const zarn::VideoMode mode{size.width, size.height, 30};
  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(zarn::FrameSize(mode));
  const BenchEnvironment environment;
  zarn::Channel producer = zarn::Channel::OpenAsProducer(mode);
  if (!environment.ready() || !producer.is_open()) {
    state.SkipWithError("no registry or channel for the camera");
    return;
  }
  // Every slot holds a frame once; each publication then only marks one ready.
  for (std::uint32_t slot = 0; slot < zarn::kSlotCount; ++slot) {
    producer.Publish(frame_bytes, 0, [&](std::uint8_t* payload) {
      std::memset(payload, 0x5A, frame_bytes);
      return true;
    });
  }
  zarn::client::CameraClient client;
  std::string error;
  const zarn::platform::PublishedCamera camera{L"Bench", kSourceId, getpid()};
  if (!client.Open(camera, &error) || !client.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Where the service copies to: PipeWire's buffers in turn, none in cache.
  std::vector<std::vector<std::uint8_t>> pipewire_buffers(kUncachedBytes / frame_bytes + 1,
                                                          std::vector<std::uint8_t>(frame_bytes));
  std::size_t next = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t>& pipewire_buffer = pipewire_buffers[next];
    next = (next + 1) % pipewire_buffers.size();
    // The host's publication is not the service's cost.
    producer.Publish(frame_bytes, 0, [](std::uint8_t*) { return true; });
    const auto start = std::chrono::steady_clock::now();
    const bool read = client.ReadFrame(
        [&](const zarn::client::FrameView& frame) {
          std::memcpy(pipewire_buffer.data(), frame.nv12, frame.size);
        },
        &error);
    benchmark::ClobberMemory();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!read) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["max_ratio"] = size.max_ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame_bytes);
}

void PlainCopy(benchmark::State& state, const FrameSize& size) {
  const std::size_t frame_bytes = zarn::Nv12FrameSize(size.width, size.height);
  const std::size_t count = kUncachedBytes / frame_bytes + 1;
  std::vector<std::vector<std::uint8_t>> sources(count,
                                                 std::vector<std::uint8_t>(frame_bytes, 0xA5));
  std::vector<std::vector<std::uint8_t>> targets(count, std::vector<std::uint8_t>(frame_bytes, 0));
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(targets[next].data(), sources[next].data(), frame_bytes);
    benchmark::ClobberMemory();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    next = (next + 1) % count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  for (const FrameSize& size : kSizes) {
    const std::string row = std::string("Service/") + size.name;
    benchmark::RegisterBenchmark(("Subject/" + row).c_str(), ServiceFrame, size)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Reference/" + row).c_str(), PlainCopy, size)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// What zarn-camera-service pays per frame, against a plain memcpy of the same
// bytes measured in the same run: the camera's sample (its copy out of the
// channel into a media buffer) plus the service's copy into the PipeWire
// buffer, at 1080p and 4K. The counter x_memcpy is that ratio; it should stay
// within 2.5 (two copies, and little else).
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
#include "platform/posix/utf8.h"
#include "platform/registry.h"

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
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kSourceId +
                             L"\\InprocServer32";
    zarn::platform::RegistryKey handle{};
    if (zarn::platform::CreateRegistryKey(zarn::platform::RegistryHive::kCurrentUser,
                                          key.c_str(), &handle) != ERROR_SUCCESS) {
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

void BM_ServiceFrame(benchmark::State& state) {
  const zarn::ChannelMode mode{static_cast<std::uint32_t>(state.range(0)),
                               static_cast<std::uint32_t>(state.range(1)), 30};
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

  std::vector<std::uint8_t> pipewire_buffer(frame_bytes);  // where the service copies to
  std::vector<std::uint8_t> source(frame_bytes, 0xA5), target(frame_bytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration service{}, plain{};
  for (auto _ : state) {
    producer.Publish(frame_bytes, 0, [](std::uint8_t*) { return true; });
    const auto start = Clock::now();
    const bool read = client.ReadFrame(
        [&](const zarn::client::FrameView& frame) {
          std::memcpy(pipewire_buffer.data(), frame.nv12, frame.size);
        },
        &error);
    const auto middle = Clock::now();
    std::memcpy(target.data(), source.data(), frame_bytes);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    if (!read) {
      state.SkipWithError(error.c_str());
      break;
    }
    service += middle - start;
    plain += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  state.counters["x_memcpy"] =
      plain.count() > 0 ? static_cast<double>(service.count()) / static_cast<double>(plain.count())
                        : 0.0;
  // The sample copy plus the PipeWire copy: within 2.5 plain copies.
  state.counters["max_x_memcpy"] = 2.5;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame_bytes);
}
BENCHMARK(BM_ServiceFrame)
    ->Name("Figure/ServiceFrame")
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

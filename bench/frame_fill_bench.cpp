// The camera's side of a frame: the newest-frame fill (Channel::Fill)
// and a whole RequestSample, each set against a memcpy of the same bytes from
// the same shared slots. Before each fill the slot after the last one is
// published again without touching its payload, so every fill copies a frame
// and the four slots take turns as they do behind a running host.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/event_value.h"
#include "camera/media_source.h"
#include "channel/channel.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace {

struct FrameSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytes() const {
    return static_cast<std::uint32_t>(zarn::Nv12FrameSize(width, height));
  }
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

// The channel as a host holds it: the mode written and every slot's payload
// filled once.
class HostChannel {
 public:
  explicit HostChannel(const FrameSize& size)
      : channel_(zarn::Channel::OpenAsProducer({size.width, size.height, 60})),
        size_(size.bytes()) {
    if (!channel_.is_open()) return;
    for (std::uint32_t slot = 0; slot < zarn::kSlotCount; ++slot) {
      std::memset(channel_.slots()[slot].payload, static_cast<int>(0x40 + slot), size_);
    }
  }

  bool open() const { return channel_.is_open(); }

  // Publishes the next slot with the payload it already holds.
  void Publish() {
    channel_.Publish(size_, 0, [](std::uint8_t*) { return true; });
  }

  // The payload of the slot Publish wrote last.
  const std::uint8_t* Newest() const {
    const std::uint32_t count = zarn::LoadShared(channel_.header()->write_count);
    return channel_.slots()[(count - 1) & (zarn::kSlotCount - 1)].payload;
  }

 private:
  zarn::Channel channel_;
  std::uint32_t size_;
};

void SetFrameBytes(benchmark::State& state, const FrameSize& size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size.bytes());
}

void CopyFromSlots(benchmark::State& state, const FrameSize& size) {
  HostChannel host(size);
  if (!host.open()) return state.SkipWithError("no channel");
  std::vector<std::uint8_t> destination(size.bytes());
  for (auto _ : state) {
    host.Publish();
    std::memcpy(destination.data(), host.Newest(), size.bytes());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  SetFrameBytes(state, size);
}

void Fill(benchmark::State& state, const FrameSize& size) {
  HostChannel host(size);
  const zarn::Channel camera = zarn::Channel::OpenOrCreate();
  if (!host.open() || !camera.is_open()) return state.SkipWithError("no channel");
  std::vector<std::uint8_t> destination(size.bytes());
  for (auto _ : state) {
    host.Publish();
    if (!camera.Fill(destination.data(), size.bytes())) {
      state.SkipWithError("the fill found no frame");
      break;
    }
    benchmark::ClobberMemory();
  }
  SetFrameBytes(state, size);
}

// The stream of a started source over the channel's mode.
zarn::ComPtr<IMFMediaStream> StartStream(IMFMediaSource* source) {
  if (FAILED(source->Start(nullptr, nullptr, nullptr))) return {};
  for (;;) {
    zarn::ComPtr<IMFMediaEvent> event;
    if (FAILED(source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) return {};
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    if (type != MENewStream) continue;
    return zarn::EventObject<IMFMediaStream>(event.Get());
  }
}

void RequestSample(benchmark::State& state, const FrameSize& size) {
  HostChannel host(size);
  if (!host.open()) return state.SkipWithError("no channel");
  MFStartup(MF_VERSION, MFSTARTUP_FULL);
  {
    zarn::ComPtr<IMFMediaSourceEx> source;
    zarn::ComPtr<IMFMediaStream> stream;
    if (SUCCEEDED(zarn::CreateMediaSource(source.Put()))) stream = StartStream(source.Get());
    if (!stream) state.SkipWithError("no stream");
    for (auto _ : state) {
      if (!stream) break;
      host.Publish();
      zarn::ComPtr<IMFMediaEvent> event;
      if (FAILED(stream->RequestSample(nullptr)) || FAILED(stream->GetEvent(0, event.Put()))) {
        state.SkipWithError("no sample");
        break;
      }
    }
    if (source) source->Shutdown();
  }
  MFShutdown();
  SetFrameBytes(state, size);
}

}  // namespace

int main(int argc, char** argv) {
  for (const FrameSize& size : kSizes) {
    using Subject = void (*)(benchmark::State&, const FrameSize&);
    const std::pair<const char*, Subject> kRows[] = {{"Fill/", Fill},
                                                     {"RequestSample/", RequestSample}};
    for (const auto& [row, subject] : kRows) {
      const std::string name = std::string(row) + size.name;
      benchmark::RegisterBenchmark(("Subject/" + name).c_str(), subject, size)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Reference/" + name).c_str(), CopyFromSlots, size)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

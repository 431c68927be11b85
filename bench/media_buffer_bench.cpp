// What a 4K60 camera pays per frame for its sample buffer: obtaining a
// 12,441,600-byte NV12 2-D buffer, locking it, writing the whole frame and
// releasing it, set against a plain copy of the same bytes. With released
// buffers recycled, the two should cost about the same; a fresh allocation
// per frame would add the page faults of touching new memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "protocol/video_mode.h"

namespace {

constexpr DWORD kWidth = 3840;
constexpr DWORD kHeight = 2160;
constexpr DWORD kNv12 = 0x3231564E;
constexpr std::size_t kFrameBytes = zarn::Nv12FrameSize(kWidth, kHeight);

void BM_Frame2DBuffer(benchmark::State& state) {
  std::vector<BYTE> frame(kFrameBytes, 0x80);
  for (auto _ : state) {
    zarn::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, buffer.Put()))) {
      state.SkipWithError("MFCreate2DMediaBuffer failed");
      break;
    }
    BYTE* data = nullptr;
    DWORD max_length = 0;
    buffer->Lock(&data, &max_length, nullptr);
    std::memcpy(data, frame.data(), kFrameBytes);
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(kFrameBytes));
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kFrameBytes));
}
BENCHMARK(BM_Frame2DBuffer)->Name("Subject/Frame2DBuffer/4K")->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
  std::vector<BYTE> frame(kFrameBytes, 0x80);
  std::vector<BYTE> target(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kFrameBytes));
}
BENCHMARK(BM_PlainCopy)->Name("Reference/Frame2DBuffer/4K")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

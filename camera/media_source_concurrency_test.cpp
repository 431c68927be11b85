// The source and stream under calls from many threads at once, as the camera
// service's worker threads make them: no race, no deadlock, nothing left
// alive afterwards. Meant to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera/testing/camera_fixture.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using testing::CameraFixture;
using testing::StartSource;

class MediaSourceConcurrencyTest : public CameraFixture {};

TEST_F(MediaSourceConcurrencyTest, StateChangesSamplesEventsAndShutdownFromManyThreads) {
  HostMode(320, 240, 60);
  for (int round = 0; round < 20; ++round) {
    HostPublish(Nv12FrameSize(320, 240), static_cast<BYTE>(round));
    ComPtr<IMFMediaSourceEx> source = NewSource();
    ASSERT_TRUE(source);
    ComPtr<IMFMediaStream> stream = StartSource(source.Get(), nullptr);
    ASSERT_TRUE(stream);

    std::atomic<bool> done{false};
    std::atomic<int> samples{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const PROPVARIANT position = testing::Position(i);
        switch (i % 3) {
          case 0: source->Start(nullptr, nullptr, &position); break;
          case 1: source->Pause(); break;
          default: source->Stop(); break;
        }
      }
      source->Start(nullptr, nullptr, nullptr);
    });
    for (int requester = 0; requester < 2; ++requester) {
      threads.emplace_back([&] {
        while (!done.load()) {
          if (stream->RequestSample(nullptr) == S_OK) samples.fetch_add(1);
        }
      });
    }
    for (IMFMediaEventGenerator* generator : {static_cast<IMFMediaEventGenerator*>(source.Get()),
                                              static_cast<IMFMediaEventGenerator*>(stream.Get())}) {
      threads.emplace_back([&done, generator] {
        while (!done.load()) {
          ComPtr<IMFMediaEvent> event;
          generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put());
        }
      });
    }
    threads.emplace_back([&] {
      // Shuts down in the thick of it, then once more after the others settle.
      while (samples.load() < 5 && !done.load()) std::this_thread::yield();
      source->Shutdown();
      done.store(true);
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(source->Shutdown(), S_OK);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    stream.Reset();
    source.Reset();
    EXPECT_EQ(ModuleObjects::Count(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace zarn

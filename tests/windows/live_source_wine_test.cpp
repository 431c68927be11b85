// The camera as the platform's own pipeline reads it, under Wine: Wine's
// source reader (synchronous and asynchronous) and a media session with a
// sample-grabber sink, over the media source, while zarn-camera-host
// publishes stamped frames at 30 fps. Reading as fast as each consumer can,
// every sample is a published frame, byte for byte, in order and never twice,
// at no more than the mode's rate; with the host gone, black at the mode's
// rate; after the source's Shutdown the reader answers MF_E_SHUTDOWN.
//
// Wine 8.0's asynchronous reader loses a callback when several requests are
// pending, so the test keeps one request outstanding and asks for the next
// in its callback's wake, as the synchronous reader does; and it goes silent
// after a shutdown, so MF_E_SHUTDOWN is asked of the synchronous reader only.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/media_source.h"
#include "camera/testing/camera_fixture.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
// Wine's source reader, declared by the SDK after what platform.h brings in.
#include <mfreadwrite.h>
#include "protocol/channel_layout.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"

namespace zarn {
namespace {

using testing::HostProcess;
using testing::OpenedBlock;
using testing::Packet;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kFrameSize = Nv12FrameSize(kWidth, kHeight);
constexpr DWORD kReadSeconds = 3;
constexpr DWORD kPatience = 10000;  // milliseconds; only a broken run waits this long

// The frame stamped `stamp`: the stamp in its first eight bytes, and bytes
// that differ from every other stamp's after them.
std::vector<std::uint8_t> StampedFrame(std::uint64_t stamp) {
  std::vector<std::uint8_t> bytes(kFrameSize);
  std::memcpy(bytes.data(), &stamp, sizeof(stamp));
  for (std::size_t i = sizeof(stamp); i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 13 + stamp * 101) & 0xFF);
  }
  return bytes;
}

bool IsBlack(const std::vector<std::uint8_t>& frame) {
  if (frame.size() != kFrameSize) return false;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != (i < std::size_t{kWidth} * kHeight ? 0 : 128)) return false;
  }
  return true;
}

// What one consumer received, in order.
struct Received {
  std::vector<std::vector<std::uint8_t>> frames;
  ULONGLONG first_at = 0, last_at = 0;  // GetTickCount64 of the first and last
};

// Every frame published and whole, in order, never twice, at no more than
// the mode's rate (and at some rate at all).
void ExpectLiveFrames(const Received& received, const char* consumer) {
  SCOPED_TRACE(consumer);
  ASSERT_FALSE(received.frames.empty());
  std::optional<std::uint64_t> previous;
  for (std::size_t i = 0; i < received.frames.size(); ++i) {
    const std::vector<std::uint8_t>& frame = received.frames[i];
    ASSERT_EQ(frame.size(), kFrameSize) << "sample " << i;
    ASSERT_FALSE(IsBlack(frame)) << "sample " << i << " is black while the host publishes";
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, frame.data(), sizeof(stamp));
    ASSERT_TRUE(frame == StampedFrame(stamp)) << "sample " << i << " is not frame " << stamp;
    if (previous) {
      ASSERT_GT(stamp, *previous) << "sample " << i << " out of order or twice";
    }
    previous = stamp;
  }
  const double seconds = static_cast<double>(received.last_at - received.first_at) / 1000;
  EXPECT_LE(static_cast<double>(received.frames.size()), seconds * kFps + 3)
      << "faster than the mode's rate";
  EXPECT_GE(static_cast<double>(received.frames.size()), seconds * kFps / 3)
      << "far below the producer's rate";
}

// The asynchronous reader's callback: each sample, handed to the test's thread.
class ReadCallback final
    : public ComObject<ReadCallback, Interfaces<IMFSourceReaderCallback>, IMFSourceReaderCallback> {
 public:
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG,
                                         IMFSample* sample) override {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      bytes_ = sample != nullptr ? testing::SampleBytes(sample) : std::vector<std::uint8_t>{};
      ready_ = true;
    }
    came_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  // The next sample's bytes; nothing when none came in time or it failed.
  std::optional<std::vector<std::uint8_t>> Next() {
    std::unique_lock lock(mutex_);
    if (!came_.wait_for(lock, std::chrono::milliseconds(kPatience), [this] { return ready_; })) {
      return std::nullopt;
    }
    ready_ = false;
    if (FAILED(status_)) return std::nullopt;
    return std::move(bytes_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable came_;
  bool ready_ = false;
  HRESULT status_ = S_OK;
  std::vector<std::uint8_t> bytes_;
};

// The sample-grabber sink's callback: every sample the session delivers.
class GrabberCallback final
    : public ComObject<GrabberCallback, Interfaces<IMFSampleGrabberSinkCallback, IMFClockStateSink>,
                       IMFSampleGrabberSinkCallback> {
 public:
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE* bytes,
                                            DWORD size) override {
    std::lock_guard lock(mutex_);
    if (received_.frames.empty()) received_.first_at = GetTickCount64();
    received_.last_at = GetTickCount64();
    received_.frames.emplace_back(bytes, bytes + size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }

  Received Take() {
    std::lock_guard lock(mutex_);
    return std::move(received_);
  }

 private:
  std::mutex mutex_;
  Received received_;
};

class LiveSourceUnderWine : public ::testing::Test {
 protected:
  LiveSourceUnderWine() { EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  ~LiveSourceUnderWine() override {
    StopFeeding();
    if (source_) source_->Shutdown();
    source_.Reset();
    MFShutdown();
  }

  // A host publishing at 30 fps into the block the source reads, and the
  // source, once the host's mode and frames are there.
  void SetUp() override {
    ASSERT_FALSE(testing::HostPath().empty()) << "ZARN_HOST_PROGRAM names the host program";
    // A first source makes the block where the camera service looks, as the
    // camera service's first open does; a host started then publishes there.
    ComPtr<IMFMediaSourceEx> first;
    ASSERT_EQ(CreateMediaSource(first.Put()), S_OK);
    host_ = std::make_unique<HostProcess>(
        std::vector<std::wstring>{L"--width", std::to_wstring(kWidth), L"--height",
                                  std::to_wstring(kHeight), L"--fps", std::to_wstring(kFps)});
    ASSERT_TRUE(host_->started());
    feeder_ = std::thread([this] { Feed(); });
    const OpenedBlock block(testing::GlobalChannelName());
    ASSERT_NE(block.view(), nullptr);
    const std::uint32_t before = LoadShared(block.header().write_count);
    const ULONGLONG deadline = GetTickCount64() + kPatience;
    while (LoadShared(block.header().write_count) - before < 3) {
      ASSERT_LT(GetTickCount64(), deadline) << "the host's frames never reached the block";
      Sleep(5);
    }
    // The source the consumers read offers the host's mode.
    ASSERT_EQ(CreateMediaSource(source_.Put()), S_OK);
  }

  void Feed() {
    const ULONGLONG start = GetTickCount64();
    for (std::uint64_t stamp = 1; !stop_feeding_.load(); ++stamp) {
      if (!host_->Write(Packet({kPacketMagic, kFrameSize, stamp}, StampedFrame(stamp)))) return;
      const ULONGLONG due = start + stamp * 1000 / kFps;
      const ULONGLONG now = GetTickCount64();
      if (due > now) Sleep(static_cast<DWORD>(due - now));
    }
  }

  // Ends the feed and the host, which clears producer-active as it goes.
  void StopFeeding() {
    stop_feeding_.store(true);
    if (feeder_.joinable()) feeder_.join();
    if (host_) {
      EXPECT_EQ(host_->Finish(), 0) << host_->ErrorOutput();
    }
    host_.reset();
  }

  // Reads with `read` (the next sample's bytes, or nothing) for `seconds`.
  template <typename Read>
  static Received ReadFor(DWORD seconds, Read&& read) {
    Received received;
    const ULONGLONG until = GetTickCount64() + seconds * 1000;
    while (GetTickCount64() < until) {
      std::optional<std::vector<std::uint8_t>> bytes = read();
      if (!bytes) {
        ADD_FAILURE() << "a read failed";
        break;
      }
      if (received.frames.empty()) received.first_at = GetTickCount64();
      received.last_at = GetTickCount64();
      received.frames.push_back(std::move(*bytes));
    }
    return received;
  }

  static std::optional<std::vector<std::uint8_t>> ReadSync(IMFSourceReader* reader) {
    DWORD index = 0, flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags,
                                          &time, sample.Put());
    if (FAILED(hr) || !sample) return std::nullopt;
    return testing::SampleBytes(sample.Get());
  }

  std::unique_ptr<HostProcess> host_;
  std::thread feeder_;
  std::atomic<bool> stop_feeding_{false};
  ComPtr<IMFMediaSourceEx> source_;
};

TEST_F(LiveSourceUnderWine, TheSynchronousReaderGetsEveryFrameOnceThenBlackAtTheRate) {
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source_.Get(), nullptr, reader.Put()), S_OK);
  const Received live = ReadFor(kReadSeconds, [&] { return ReadSync(reader.Get()); });
  ExpectLiveFrames(live, "synchronous source reader");

  StopFeeding();
  // The host's last frames may still be on their way: past them, black only.
  ReadFor(1, [&] { return ReadSync(reader.Get()); });
  const Received idle = ReadFor(2, [&] { return ReadSync(reader.Get()); });
  for (const auto& frame : idle.frames) ASSERT_TRUE(IsBlack(frame)) << "a frame without a host";
  const double seconds = static_cast<double>(idle.last_at - idle.first_at) / 1000;
  EXPECT_LE(static_cast<double>(idle.frames.size()), seconds * kFps + 3) << "black too fast";
  EXPECT_GE(static_cast<double>(idle.frames.size()), seconds * kFps / 3) << "black too slow";

  ASSERT_EQ(source_->Shutdown(), S_OK);
  DWORD index = 0, flags = 0;
  LONGLONG time = 0;
  ComPtr<IMFSample> sample;
  EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags, &time,
                               sample.Put()),
            MF_E_SHUTDOWN);
}

TEST_F(LiveSourceUnderWine, TheAsynchronousReaderGetsEveryFrameOnce) {
  const ComPtr<ReadCallback> callback = Make<ReadCallback>();
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.Put(), 1), S_OK);
  ASSERT_EQ(attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback.Get()), S_OK);
  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(MFCreateSourceReaderFromMediaSource(source_.Get(), attributes.Get(), reader.Put()),
            S_OK);
  const Received live = ReadFor(kReadSeconds, [&]() -> std::optional<std::vector<std::uint8_t>> {
    // One request outstanding at a time: Wine's reader loses a callback otherwise.
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr))) {
      return std::nullopt;
    }
    return callback->Next();
  });
  ExpectLiveFrames(live, "asynchronous source reader");
}

TEST_F(LiveSourceUnderWine, AMediaSessionsSampleGrabberGetsEveryFrameOnce) {
  ComPtr<IMFPresentationDescriptor> presentation;
  ComPtr<IMFStreamDescriptor> stream;
  ASSERT_TRUE(testing::FirstStream(source_.Get(), &presentation, &stream));

  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{kWidth} << 32) | kHeight);
  const ComPtr<GrabberCallback> grabber = Make<GrabberCallback>();
  ComPtr<IMFActivate> sink;
  ASSERT_EQ(MFCreateSampleGrabberSinkActivate(type.Get(), grabber.Get(), sink.Put()), S_OK);
  // Samples as they come, not held to the presentation clock: the camera sets the pace.
  sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE);

  ComPtr<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.Put()), S_OK);
  ComPtr<IMFTopologyNode> source_node, output_node;
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, source_node.Put()), S_OK);
  source_node->SetUnknown(MF_TOPONODE_SOURCE, source_.Get());
  source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation.Get());
  source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.Get());
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, output_node.Put()), S_OK);
  output_node->SetObject(sink.Get());
  ASSERT_EQ(topology->AddNode(source_node.Get()), S_OK);
  ASSERT_EQ(topology->AddNode(output_node.Get()), S_OK);
  ASSERT_EQ(source_node->ConnectOutput(0, output_node.Get(), 0), S_OK);

  ComPtr<IMFMediaSession> session;
  ASSERT_EQ(MFCreateMediaSession(nullptr, session.Put()), S_OK);
  ASSERT_EQ(session->SetTopology(0, topology.Get()), S_OK);
  PROPVARIANT start;
  PropVariantInit(&start);
  ASSERT_EQ(session->Start(&GUID_NULL, &start), S_OK);
  Sleep(kReadSeconds * 1000);
  session->Stop();
  session->Close();
  // The session keeps references to the sink and the source until it is shut down.
  session->Shutdown();
  ExpectLiveFrames(grabber->Take(), "media session's sample grabber");
}

}  // namespace
}  // namespace zarn

// The media stream: samples on request, their synthetic times and contents,
// and what the stream answers once stopped, paused or shut down.
#include "camera/media_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "camera/testing/camera_fixture.h"
#include "camera/testing/test_card.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using testing::BlockCard;
using testing::CameraFixture;
using testing::ExpectBlack;
using testing::ExpectBlockCard;
using testing::NextSample;
using testing::Position;
using testing::SampleBytes;
using testing::StartSource;

class MediaStreamTest : public CameraFixture {
 protected:
  void SetUp() override {
    HostMode(320, 240, 30);
    source_ = NewSource();
    ASSERT_TRUE(source_);
  }
  void TearDown() override {
    if (source_) source_->Shutdown();
  }

  // Requests one sample and returns it with its time and duration.
  struct Timed {
    ComPtr<IMFSample> sample;
    LONGLONG time = -1;
    LONGLONG duration = -1;
  };
  static Timed Request(IMFMediaStream* stream, IUnknown* token = nullptr) {
    Timed timed;
    EXPECT_EQ(stream->RequestSample(token), S_OK);
    timed.sample = NextSample(stream);
    if (timed.sample) {
      timed.sample->GetSampleTime(&timed.time);
      timed.sample->GetSampleDuration(&timed.duration);
    }
    return timed;
  }

  ComPtr<IMFMediaSourceEx> source_;
};

constexpr std::size_t kFrame = Nv12FrameSize(320, 240);

TEST_F(MediaStreamTest, SampleTimesAdvanceByOneFrameFromTheStartPosition) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  for (LONGLONG expected : {0LL, 333333LL, 666666LL}) {
    const Timed timed = Request(stream.Get());
    EXPECT_EQ(timed.time, expected);
    EXPECT_EQ(timed.duration, 333333);
  }
  const PROPVARIANT later = Position(50000000);
  ASSERT_EQ(source_->Start(nullptr, nullptr, &later), S_OK);
  EXPECT_EQ(Request(stream.Get()).time, 50000000);
  EXPECT_EQ(Request(stream.Get()).time, 50333333);
}

TEST_F(MediaStreamTest, DurationFollowsTheChannelsFrameRate) {
  host_.header()->fps = 60;
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  EXPECT_EQ(Request(stream.Get()).duration, 166666);
  host_.header()->fps = 7;
  EXPECT_EQ(Request(stream.Get()).duration, 1428571);
}

TEST_F(MediaStreamTest, ASampleCarriesTheNewestFrameOnceThenBlack) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  HostPublish(kFrame, 1);
  HostPublish(kFrame, 2);
  const std::vector<BYTE> frame = SampleBytes(Request(stream.Get()).sample.Get());
  ASSERT_EQ(frame.size(), kFrame);
  for (std::size_t i = 0; i < kFrame; i += 997) {
    ASSERT_EQ(frame[i], static_cast<BYTE>(2 + i)) << "byte " << i;
  }
  EXPECT_EQ(host_.header()->delivered_count, 1u);
  EXPECT_EQ(host_.header()->consumed_count, 2u);

  const std::vector<BYTE> black = SampleBytes(Request(stream.Get()).sample.Get());
  ASSERT_EQ(black.size(), kFrame);
  EXPECT_EQ(std::count(black.begin(), black.begin() + 320 * 240, 0), 320 * 240);
  EXPECT_EQ(std::count(black.begin() + 320 * 240, black.end(), 128), 320 * 240 / 2);
}

TEST_F(MediaStreamTest, EachSampleIsSizedFromTheModeAtItsRequest) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  EXPECT_EQ(SampleBytes(Request(stream.Get()).sample.Get()).size(), kFrame);
  HostMode(640, 480, 30);
  EXPECT_EQ(SampleBytes(Request(stream.Get()).sample.Get()).size(), Nv12FrameSize(640, 480));
  // A mode that does not fit a slot is no mode: the default stands in.
  HostMode(65534, 65534, 30);
  EXPECT_EQ(SampleBytes(Request(stream.Get()).sample.Get()).size(), Nv12FrameSize(1920, 1080));
}

TEST_F(MediaStreamTest, EachAdvertisedTypeMadeCurrentGetsSamplesOfItsSizeWithTheFrameScaled) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  ComPtr<IMFStreamDescriptor> descriptor;
  ASSERT_EQ(stream->GetStreamDescriptor(descriptor.Put()), S_OK);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(descriptor->GetMediaTypeHandler(handler.Put()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(handler->GetMediaTypeCount(&count), S_OK);
  ASSERT_EQ(count, 5u);
  const std::vector<BYTE> card = BlockCard(320, 240);
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(handler->GetMediaTypeByIndex(i, type.Put()), S_OK);
    ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
    UINT64 packed = 0;
    ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    const auto width = static_cast<UINT32>(packed >> 32);
    const auto height = static_cast<UINT32>(packed);
    SCOPED_TRACE(::testing::Message() << "type " << i << ": " << width << "x" << height);

    HostPublish(card);
    const std::vector<BYTE> frame = SampleBytes(Request(stream.Get()).sample.Get());
    // The channel's own mode, the first type, is the frame as it was published.
    if (i == 0) {
      EXPECT_EQ(frame, card);
    }
    ExpectBlockCard(frame, width, height);
    ExpectBlack(SampleBytes(Request(stream.Get()).sample.Get()), width, height);
  }
}

TEST_F(MediaStreamTest, TheTokenTravelsWithTheSample) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  ComPtr<IMFAttributes> token;
  ASSERT_EQ(MFCreateAttributes(token.Put(), 0), S_OK);
  const Timed timed = Request(stream.Get(), token.Get());
  ASSERT_TRUE(timed.sample);
  ComPtr<IUnknown> carried;
  ASSERT_EQ(timed.sample->GetUnknown(MFSampleExtension_Token, IidOf<IUnknown>(), carried.PutVoid()),
            S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(token.As(&identity), S_OK);
  EXPECT_EQ(carried.Get(), identity.Get());

  const Timed without = Request(stream.Get());
  EXPECT_EQ(
      without.sample->GetUnknown(MFSampleExtension_Token, IidOf<IUnknown>(), carried.PutVoid()),
      MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(MediaStreamTest, RequestsAreRefusedWhileStoppedOrPausedAndServedAfterTheNextStart) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  Request(stream.Get());
  for (auto halt : {&IMFMediaSource::Stop, &IMFMediaSource::Pause}) {
    ASSERT_EQ((source_.Get()->*halt)(), S_OK);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    const PROPVARIANT position = Position(1000);
    ASSERT_EQ(source_->Start(nullptr, nullptr, &position), S_OK);
    EXPECT_EQ(Request(stream.Get()).time, 1000);
  }
}

TEST_F(MediaStreamTest, AfterShutdownOnlyTheDescriptorAndSourceStillAnswer) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  EXPECT_EQ(host_.header()->attached, 1u);
  ASSERT_EQ(source_->Shutdown(), S_OK);
  EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_SHUTDOWN);
  EXPECT_EQ(stream->QueueEvent(MEStreamStarted, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  ComPtr<IMFStreamDescriptor> descriptor;
  EXPECT_EQ(stream->GetStreamDescriptor(descriptor.Put()), S_OK);
  EXPECT_TRUE(descriptor);
  ComPtr<IMFMediaSource> owner;
  EXPECT_EQ(stream->GetMediaSource(owner.Put()), S_OK);
  ComPtr<IMFMediaSource> expected;
  ASSERT_EQ(source_.As(&expected), S_OK);
  EXPECT_EQ(owner.Get(), expected.Get());
  // The stream's open of the channel went with the shutdown: its close
  // cleared the flag as the layout says (nothing reads it; only a test can
  // see the close by it).
  EXPECT_EQ(host_.header()->attached, 0u);
}

TEST_F(MediaStreamTest, AStreamThatOutlivesItsSourceNoLongerReachesIt) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  source_->Shutdown();
  source_.Reset();
  ComPtr<IMFMediaSource> owner;
  EXPECT_EQ(stream->GetMediaSource(owner.Put()), MF_E_SHUTDOWN);
  EXPECT_FALSE(owner);
  EXPECT_EQ(stream->GetMediaSource(nullptr), E_POINTER);
  stream.Reset();
  EXPECT_EQ(ModuleObjects::Count(), 0);
}

TEST_F(MediaStreamTest, AnswersOnlyItsOwnInterfaces) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  ComPtr<IMFMediaEventGenerator> generator;
  EXPECT_EQ(stream.As(&generator), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(stream.As(&unknown), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(stream.Get()));
  ComPtr<IMFMediaSource> not_a_source;
  EXPECT_EQ(stream.As(&not_a_source), E_NOINTERFACE);
  EXPECT_FALSE(not_a_source);
  EXPECT_EQ(stream->QueryInterface(IidOf<IMFMediaStream>(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace zarn

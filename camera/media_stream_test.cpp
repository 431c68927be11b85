// The media stream: samples on request, their synthetic times and contents,
// and what the stream answers once stopped, paused or shut down.
#include "camera/media_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "camera/testing/camera_fixture.h"
#include "camera/testing/test_card.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::BlockCard;
using testing::CameraFixture;
using testing::EventTypes;
using testing::ExpectBlack;
using testing::ExpectBlockCard;
using testing::NextSample;
using testing::Position;
using testing::SampleBytes;
using testing::StartSource;

class MediaStreamTest : public CameraFixture {
 protected:
  void SetUp() override {
    // The mode has to be in place before the source exists, since the source's list of types is
    // built once, from the mode found then.
    HostMode(320, 240, 30);
    source_ = NewSource();
    ASSERT_TRUE(source_);
  }
  void TearDown() override {
    // Null when SetUp failed, as gtest runs TearDown even then, or when the test itself let the
    // source go.
    if (source_) source_->Shutdown();
  }

  // Requests one sample and returns it with its time and duration.
  struct Timed {
    ComPtr<IMFSample> sample;
    // Not 0, which is a valid first sample time: a missing sample must not pass for one.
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

// 76800 bytes of luma and 38400 of chroma, 115200 in all.
constexpr std::size_t kFrame = Nv12FrameSize(320, 240);

TEST_F(MediaStreamTest, SampleTimesAdvanceByOneFrameFromTheStartPosition) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  // Times are in units of 100 ns: 10,000,000 / 30 is cut to 333333, and each request moves the
  // next time on by that much.
  for (LONGLONG expected : {0LL, 333333LL, 666666LL}) {
    const Timed timed = Request(stream.Get());
    EXPECT_EQ(timed.time, expected);
    EXPECT_EQ(timed.duration, 333333);
  }
  // A second Start, without a stop, sets the clock to 5 seconds instead of going on from 999999.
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
  // No restart: the rate is read again for the next request, and 10,000,000 / 7 is cut to 1428571.
  host_.header()->fps = 7;
  EXPECT_EQ(Request(stream.Get()).duration, 1428571);
}

TEST_F(MediaStreamTest, ASampleCarriesTheNewestFrameOnceThenBlack) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  // Neither frame has been requested when the second arrives, so the sample must hold the second.
  // The first is passed over, which is why consumed_count ends at 2 and delivered_count at 1.
  HostPublish(kFrame, 1);
  HostPublish(kFrame, 2);
  const std::vector<BYTE> frame = SampleBytes(Request(stream.Get()).sample.Get());
  ASSERT_EQ(frame.size(), kFrame);
  // Byte i of the frame published with 2 is 2 + i modulo 256, so byte 997 is 231. The odd step
  // checks 116 positions without landing on the same value each time.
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
  // The current type is still 320 x 240, which is not in kExtraModes, so samples follow the
  // channel's mode: 640 x 480 makes 460800 bytes.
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
    // This handler belongs to the stream's own descriptor, so the choice takes effect at the next
    // request without a restart.
    ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
    UINT64 packed = 0;
    ASSERT_EQ(type->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    const auto width = static_cast<UINT32>(packed >> 32);
    const auto height = static_cast<UINT32>(packed);
    SCOPED_TRACE(::testing::Message() << "type " << i << ": " << width << "x" << height);

    // Published anew in each round because a frame is handed out once; the second request below
    // therefore gets black, and it too must have the chosen size.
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
  // COM identity is defined on the IUnknown pointer alone, so a token held as IMFAttributes has to
  // be asked for it before the two can be compared.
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
  // The Start in each round puts the stream back into the started state, so Pause is tested from
  // there and not from a stop.
  for (auto halt : {&IMFMediaSource::Stop, &IMFMediaSource::Pause}) {
    ASSERT_EQ((source_.Get()->*halt)(), S_OK);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    const PROPVARIANT position = Position(1000);
    ASSERT_EQ(source_->Start(nullptr, nullptr, &position), S_OK);
    EXPECT_EQ(Request(stream.Get()).time, 1000);
  }
}

// IMFMediaStream2::SetStreamState on `stream`.
HRESULT SetStreamState(IMFMediaStream* stream, MF_STREAM_STATE state) {
  ComPtr<IMFMediaStream2> second;
  const HRESULT hr = stream->QueryInterface(IidOf<IMFMediaStream2>(), second.PutVoid());
  return FAILED(hr) ? hr : second->SetStreamState(state);
}

// The token a sample carries; null if none.
ComPtr<IUnknown> TokenOf(IMFSample* sample) {
  ComPtr<IUnknown> token;
  sample->GetUnknown(MFSampleExtension_Token, IidOf<IUnknown>(), token.PutVoid());
  return token;
}

TEST_F(MediaStreamTest, ARequestWaitsForTheProducersNextFrame) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  HostPublish(kFrame, 1);
  EXPECT_EQ(SampleBytes(Request(stream.Get()).sample.Get())[0], 1);
  // The producer is active and its frame taken: the next request returns at
  // once and its sample waits for the next frame, not black.
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  EXPECT_FALSE(NextSample(stream.Get(), 200ms)) << "a sample came before the frame";
  HostPublish(kFrame, 9);
  const ComPtr<IMFSample> sample = NextSample(stream.Get());
  ASSERT_TRUE(sample);
  const std::vector<BYTE> frame = SampleBytes(sample.Get());
  ASSERT_EQ(frame.size(), kFrame);
  EXPECT_EQ(frame[0], 9);
  EXPECT_EQ(frame[kFrame - 1], static_cast<BYTE>(9 + kFrame - 1));
}

TEST_F(MediaStreamTest, WaitingRequestsGetConsecutiveFramesInOrderWithTheirOwnTokens) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  HostPublish(kFrame, 0);
  Request(stream.Get());  // the producer is active from here on
  std::vector<ComPtr<IMFAttributes>> tokens(3);
  for (auto& token : tokens) {
    ASSERT_EQ(MFCreateAttributes(token.Put(), 0), S_OK);
    ASSERT_EQ(stream->RequestSample(token.Get()), S_OK);
  }
  LONGLONG previous_time = -1;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "request " << i);
    const auto seed = static_cast<BYTE>(10 * (i + 1));
    HostPublish(kFrame, seed);
    const ComPtr<IMFSample> sample = NextSample(stream.Get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(SampleBytes(sample.Get())[0], seed);
    ComPtr<IUnknown> expected;
    ASSERT_EQ(tokens[i].As(&expected), S_OK);
    EXPECT_EQ(TokenOf(sample.Get()).Get(), expected.Get());
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    EXPECT_GT(time, previous_time);
    previous_time = time;
  }
}

TEST_F(MediaStreamTest, WithoutAProducerBlackComesAtTheModesRate) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  constexpr int kRequests = 10;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  for (int i = 0; i < kRequests; ++i) {
    const ComPtr<IMFSample> sample = NextSample(stream.Get());
    ASSERT_TRUE(sample) << "sample " << i;
    ExpectBlack(SampleBytes(sample.Get()), 320, 240);
  }
  // The first at once, then one a frame period (33.3 ms at 30 fps) apart.
  EXPECT_GE(std::chrono::steady_clock::now() - start, (kRequests - 1) * 33ms);
}

TEST_F(MediaStreamTest, StopPauseAndShutdownDropTheRequestsThatWait) {
  HostPublish(kFrame, 0);
  struct Case {
    const char* name;
    HRESULT (*halt)(IMFMediaSource* source, IMFMediaStream* stream);
  };
  const Case kCases[] = {
      {"the source stopped",
       [](IMFMediaSource* source, IMFMediaStream*) { return source->Stop(); }},
      {"the source paused",
       [](IMFMediaSource* source, IMFMediaStream*) { return source->Pause(); }},
      {"the stream set stopped",
       [](IMFMediaSource*, IMFMediaStream* stream) {
         return SetStreamState(stream, MF_STREAM_STATE_STOPPED);
       }},
      {"the stream set paused",
       [](IMFMediaSource*, IMFMediaStream* stream) {
         return SetStreamState(stream, MF_STREAM_STATE_PAUSED);
       }},
      {"the source shut down",
       [](IMFMediaSource* source, IMFMediaStream*) { return source->Shutdown(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
    ASSERT_TRUE(stream);
    // An active producer, silent: the requests wait up to a second.
    HostPublish(kFrame, 1);
    Request(stream.Get());
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    ASSERT_EQ(c.halt(source_.Get(), stream.Get()), S_OK);
    HostPublish(kFrame, 2);
    // Past the longest a request may wait: nothing came, not even black.
    std::this_thread::sleep_for(1500ms);
    for (MediaEventType type : EventTypes(stream.Get())) EXPECT_NE(type, MEMediaSample);
  }
}

// Read as fast as the camera answers for three seconds from a producer
// publishing at 30 fps: one sample per frame, times one frame apart.
TEST_F(MediaStreamTest, ReadingAsFastAsPossibleKeepsToTheProducersRate) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !done.load(); ++i) {
      HostPublish(kFrame, static_cast<BYTE>(i));
      std::this_thread::sleep_until(start + (i + 1) * 33333us);
    }
  });
  // The first frame opens the reading.
  ASSERT_TRUE(Request(stream.Get()).sample);
  int samples = 0;
  LONGLONG first_time = -1, end_time = 0;
  int previous_seed = -1;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    const Timed timed = Request(stream.Get());
    ASSERT_TRUE(timed.sample);
    const std::vector<BYTE> frame = SampleBytes(timed.sample.Get());
    ASSERT_EQ(frame.size(), kFrame);
    // A published frame (byte i is seed + i), never black, never the same twice.
    EXPECT_EQ(frame[1], static_cast<BYTE>(frame[0] + 1)) << "sample " << samples << " is black";
    EXPECT_NE(frame[0], previous_seed) << "sample " << samples << " repeats a frame";
    previous_seed = frame[0];
    if (first_time < 0) first_time = timed.time;
    end_time = timed.time + timed.duration;
    ++samples;
  }
  done.store(true);
  producer.join();
  EXPECT_NEAR(samples, 90, 3);
  EXPECT_NEAR(static_cast<double>(end_time - first_time), 3e7, 2e6) << "100-ns units";
}

TEST_F(MediaStreamTest, AfterShutdownOnlyTheDescriptorAndSourceStillAnswer) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  // The attachment counted here is the stream's; the probe that read the mode for the descriptor
  // has closed again.
  EXPECT_EQ(host_.header()->attached, 1u);
  ASSERT_EQ(source_->Shutdown(), S_OK);
  EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> event;
  // Without the no-wait flag, a queue that was still open but empty would block the test instead
  // of failing it.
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
  // Drops the last reference: the stream does not own its source, so the source is destroyed here
  // while the stream lives on.
  source_.Reset();
  ComPtr<IMFMediaSource> owner;
  EXPECT_EQ(stream->GetMediaSource(owner.Put()), MF_E_SHUTDOWN);
  EXPECT_FALSE(owner);
  EXPECT_EQ(stream->GetMediaSource(nullptr), E_POINTER);
  stream.Reset();
  // Zero shows that neither object is kept alive by a leaked reference.
  EXPECT_EQ(ModuleObjects::Count(), 0);
}

TEST_F(MediaStreamTest, AnswersOnlyItsOwnInterfaces) {
  ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
  ASSERT_TRUE(stream);
  ComPtr<IMFMediaEventGenerator> generator;
  EXPECT_EQ(stream.As(&generator), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(stream.As(&unknown), S_OK);
  // IMFMediaStream is the interface that stands for the object, so asking for IUnknown gives the
  // same address.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(stream.Get()));
  ComPtr<IMFMediaSource> not_a_source;
  EXPECT_EQ(stream.As(&not_a_source), E_NOINTERFACE);
  EXPECT_FALSE(not_a_source);
  EXPECT_EQ(stream->QueryInterface(IidOf<IMFMediaStream>(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace zarn

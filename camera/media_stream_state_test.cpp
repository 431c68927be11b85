// The stream's IMFMediaStream2: its state as the source's commands leave it,
// set and read back apart from them, and refused once shut down.
#include <gtest/gtest.h>

#include "camera/media_stream.h"
#include "camera/testing/camera_fixture.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using testing::CameraFixture;
using testing::StartSource;

// A value of the enumeration's type that names no state.
constexpr auto kNoState = static_cast<MF_STREAM_STATE>(3);

class MediaStreamStateTest : public CameraFixture {
 protected:
  void SetUp() override {
    HostMode(320, 240, 30);
    source_ = NewSource();
    ASSERT_TRUE(source_);
    ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream.As(&stream_), S_OK);
  }
  void TearDown() override {
    stream_.Reset();
    if (source_) source_->Shutdown();
    source_.Reset();
    EXPECT_EQ(ModuleObjects::Count(), 0) << "a source or stream was left alive";
  }

  MF_STREAM_STATE State() {
    MF_STREAM_STATE state = kNoState;
    EXPECT_EQ(stream_->GetStreamState(&state), S_OK);
    return state;
  }

  ComPtr<IMFMediaSourceEx> source_;
  ComPtr<IMFMediaStream2> stream_;
};

TEST_F(MediaStreamStateTest, TheStreamIsOneObjectWhicheverInterfaceItIsAskedFor) {
  ComPtr<IMFMediaStream> plain;
  ASSERT_EQ(stream_.As(&plain), S_OK);
  ComPtr<IMFMediaStream2> again;
  ASSERT_EQ(plain.As(&again), S_OK);
  EXPECT_EQ(again.Get(), stream_.Get());
  ComPtr<IUnknown> from_plain, from_second;
  ASSERT_EQ(plain.As(&from_plain), S_OK);
  ASSERT_EQ(stream_.As(&from_second), S_OK);
  EXPECT_EQ(from_plain.Get(), from_second.Get());
}

TEST_F(MediaStreamStateTest, TheSourcesCommandsShowInTheStreamsState) {
  EXPECT_EQ(State(), MF_STREAM_STATE_RUNNING) << "after Start";
  ASSERT_EQ(source_->Pause(), S_OK);
  EXPECT_EQ(State(), MF_STREAM_STATE_PAUSED);
  ASSERT_EQ(source_->Start(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(State(), MF_STREAM_STATE_RUNNING);
  ASSERT_EQ(source_->Stop(), S_OK);
  EXPECT_EQ(State(), MF_STREAM_STATE_STOPPED);
}

TEST_F(MediaStreamStateTest, EachStateSetIsReadBackAndDecidesWhetherSamplesMayBeAskedFor) {
  struct Case {
    MF_STREAM_STATE state;
    HRESULT request;
  };
  constexpr Case kCases[] = {
      {MF_STREAM_STATE_STOPPED, MF_E_INVALIDREQUEST},
      {MF_STREAM_STATE_RUNNING, S_OK},
      {MF_STREAM_STATE_PAUSED, MF_E_INVALIDREQUEST},
      {MF_STREAM_STATE_RUNNING, S_OK},
      {MF_STREAM_STATE_PAUSED, MF_E_INVALIDREQUEST},
      {MF_STREAM_STATE_STOPPED, MF_E_INVALIDREQUEST},
      {MF_STREAM_STATE_STOPPED, MF_E_INVALIDREQUEST},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(stream_->SetStreamState(c.state), S_OK) << c.state;
    EXPECT_EQ(State(), c.state);
    // A frame waits, so that a request taken is answered whenever it is.
    HostPublish(static_cast<UINT32>(Nv12FrameSize(320, 240)), 7);
    EXPECT_EQ(stream_->RequestSample(nullptr), c.request) << c.state;
  }
}

TEST_F(MediaStreamStateTest, AStateThatIsNoneIsRefusedAndChangesNothing) {
  EXPECT_EQ(stream_->SetStreamState(kNoState), E_INVALIDARG);
  EXPECT_EQ(State(), MF_STREAM_STATE_RUNNING);
  EXPECT_EQ(stream_->GetStreamState(nullptr), E_POINTER);
}

TEST_F(MediaStreamStateTest, AfterShutdownTheStateIsNeitherSetNorRead) {
  ASSERT_EQ(source_->Shutdown(), S_OK);
  EXPECT_EQ(stream_->SetStreamState(MF_STREAM_STATE_RUNNING), MF_E_SHUTDOWN);
  MF_STREAM_STATE state = kNoState;
  EXPECT_EQ(stream_->GetStreamState(&state), MF_E_SHUTDOWN);
  EXPECT_EQ(stream_->RequestSample(nullptr), MF_E_SHUTDOWN) << "setting it did not revive it";
}

}  // namespace
}  // namespace zarn

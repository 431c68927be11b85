// The stand-in's own promises beyond the platform's: every object it builds
// is counted while alive and freed at its last release, and large buffers
// are recycled by size within a bound.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/buffer_pool.h"

namespace {

using zarn::ComPtr;

// Builds one of everything the stand-in makes, wired together the way a
// camera and its client use them, then lets it all go.
void UseEverything() {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
  ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  IMFMediaType* types[] = {type.Get()};
  ComPtr<IMFStreamDescriptor> stream;
  ASSERT_EQ(MFCreateStreamDescriptor(0, 1, types, stream.Put()), S_OK);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(stream->GetMediaTypeHandler(handler.Put()), S_OK);
  ASSERT_EQ(handler->SetCurrentMediaType(type.Get()), S_OK);
  IMFStreamDescriptor* streams[] = {stream.Get()};
  ComPtr<IMFPresentationDescriptor> presentation;
  ASSERT_EQ(MFCreatePresentationDescriptor(1, streams, presentation.Put()), S_OK);
  ComPtr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(presentation->Clone(clone.Put()), S_OK);

  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreate2DMediaBuffer(64, 48, 0x3231564E, FALSE, buffer.Put()), S_OK);
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
  ASSERT_EQ(sample->SetUnknown(MFSampleExtension_Token, presentation.Get()), S_OK);

  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.Put()), S_OK);
  ASSERT_EQ(queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get()), S_OK);
  ASSERT_EQ(queue->QueueEventParamUnk(MENewStream, GUID_NULL, S_OK, stream.Get()), S_OK);
  ComPtr<IMFMediaEvent> event;
  ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
  // One event is still queued when the queue goes: the queue must free it.
  ComPtr<IMFAsyncResult> result;
  ASSERT_EQ(MFCreateAsyncResult(event.Get(), nullptr, sample.Get(), result.Put()), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.Put(), 1), S_OK);
  ASSERT_EQ(attributes->SetUnknown(MF_MT_SUBTYPE, queue.Get()), S_OK);
}

TEST(LiveObjectsTest, AScenarioThatReleasesEverythingLeavesNothingAlive) {
  const long before = ZarnMfLiveObjectCount();
  UseEverything();
  EXPECT_EQ(ZarnMfLiveObjectCount(), before);
}

TEST(LiveObjectsTest, CountsEachObjectWhileItLives) {
  const long before = ZarnMfLiveObjectCount();
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.Put()), S_OK);
  EXPECT_EQ(ZarnMfLiveObjectCount(), before + 1);
  ComPtr<IMFMediaBuffer> second = buffer;
  EXPECT_EQ(ZarnMfLiveObjectCount(), before + 1) << "a reference is not an object";
  buffer.Reset();
  EXPECT_EQ(ZarnMfLiveObjectCount(), before + 1);
  second.Reset();
  EXPECT_EQ(ZarnMfLiveObjectCount(), before);
}

TEST(LiveObjectsTest, ConcurrentReferencesFreeTheObjectExactlyOnce) {
  const long before = ZarnMfLiveObjectCount();
  {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([shared = sample] {
        for (int i = 0; i < 10000; ++i) ComPtr<IMFSample> copy = shared;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(ZarnMfLiveObjectCount(), before);
}

TEST(BufferPoolTest, ReleasedLargeBlocksAreReusedForTheSameSize) {
  zarn::mf::BufferPool pool;
  constexpr std::size_t kFrame = 3840 * 2160 * 3 / 2;
  unsigned char* first = pool.Take(kFrame);
  ASSERT_NE(first, nullptr);
  pool.Give(first, kFrame);
  EXPECT_EQ(pool.KeptBlocks(), 1u);
  unsigned char* other_size = pool.Take(kFrame / 2);
  EXPECT_NE(other_size, first);
  unsigned char* again = pool.Take(kFrame);
  EXPECT_EQ(again, first);
  EXPECT_EQ(pool.KeptBlocks(), 0u);
  pool.Give(again, kFrame);
  pool.Give(other_size, kFrame / 2);
}

TEST(BufferPoolTest, SmallBlocksAreNotKept) {
  zarn::mf::BufferPool pool;
  unsigned char* block = pool.Take(zarn::mf::BufferPool::kSmallestPooled - 1);
  ASSERT_NE(block, nullptr);
  pool.Give(block, zarn::mf::BufferPool::kSmallestPooled - 1);
  EXPECT_EQ(pool.KeptBlocks(), 0u);
}

TEST(BufferPoolTest, KeepsNoMoreThanItsBound) {
  zarn::mf::BufferPool pool;
  constexpr std::size_t kSize = 1 << 20;
  std::vector<unsigned char*> blocks;
  for (std::size_t i = 0; i < zarn::mf::BufferPool::kMaxBlocks + 3; ++i)
    blocks.push_back(pool.Take(kSize));
  for (unsigned char* block : blocks) pool.Give(block, kSize);
  EXPECT_EQ(pool.KeptBlocks(), zarn::mf::BufferPool::kMaxBlocks);
}

TEST(BufferPoolTest, SteadyFrameBuffersReuseTheSameMemory) {
  // A 4K NV12 frame, released before the next one is asked for.
  const BYTE* previous = nullptr;
  for (int frame = 0; frame < 3; ++frame) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(3840, 2160, 0x3231564E, FALSE, buffer.Put()), S_OK);
    DWORD max_length = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, &max_length, nullptr), S_OK);
    EXPECT_EQ(max_length, 12441600u);
    if (previous != nullptr) {
      EXPECT_EQ(data, previous) << "frame " << frame;
    }
    previous = data;
    ASSERT_EQ(buffer->Unlock(), S_OK);
  }
}

TEST(MediaBuffer2DTest, Nv12PitchIsTheWidth) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreate2DMediaBuffer(1280, 720, 0x3231564E, FALSE, buffer.Put()), S_OK);
  ComPtr<IMF2DBuffer> view;
  ASSERT_EQ(buffer.As(&view), S_OK);
  BYTE* scanline0 = nullptr;
  LONG pitch = 0;
  ASSERT_EQ(view->Lock2D(&scanline0, &pitch), S_OK);
  EXPECT_EQ(pitch, 1280);
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  EXPECT_EQ(data, scanline0);
  ASSERT_EQ(buffer->Unlock(), S_OK);
  ASSERT_EQ(view->Unlock2D(), S_OK);
  DWORD max_length = 0;
  ASSERT_EQ(buffer->GetMaxLength(&max_length), S_OK);
  EXPECT_EQ(max_length, 1280u * 720u * 3u / 2u);
}

}  // namespace

// The node's lends, on buffers made as PipeWire makes memfd buffers, with the
// stand-in's own media buffers taking them.
#include "service/buffer_lender.h"

#include <spa/buffer/buffer.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/scoped_buffer_lock.h"

namespace zarn::service {
namespace {

constexpr DWORD kWidth = 64;
constexpr DWORD kHeight = 48;
constexpr std::uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr DWORD kNv12 = 0x3231564E;

// One buffer as a stream hands it to a node that allocates: no memory yet,
// its data's type the mask of the types it may take.
struct NewBuffer {
  explicit NewBuffer(std::uint32_t types = (1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr)) {
    data.type = types;
    data.fd = -1;
    spa.n_datas = 1;
    spa.datas = &data;
    pw.buffer = &spa;
  }
  NewBuffer(const NewBuffer&) = delete;
  NewBuffer& operator=(const NewBuffer&) = delete;

  // The byte at `at` of the buffer's memory, read through its file, as a consumer maps it.
  std::uint8_t ByteAt(std::size_t at) const {
    std::uint8_t byte = 0;
    EXPECT_EQ(pread(static_cast<int>(data.fd), &byte, 1, static_cast<off_t>(at)), 1);
    return byte;
  }

  spa_data data{};
  spa_buffer spa{};
  pw_buffer pw{};
};

// A media buffer of the lent size, as the camera builds its sample's.
ComPtr<IMFMediaBuffer> CameraBuffer() {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, buffer.Put()), S_OK);
  return buffer;
}

TEST(BufferLenderTest, AProvidedBufferIsASealedMemfdOfTheFrameSize) {
  NewBuffer buffer;
  BufferLender lender;
  ASSERT_TRUE(lender.Provide(&buffer.pw, kFrameBytes));
  EXPECT_EQ(buffer.data.type, SPA_DATA_MemFd);
  EXPECT_EQ(buffer.data.maxsize, kFrameBytes);
  ASSERT_NE(buffer.data.data, nullptr);
  static_cast<std::uint8_t*>(buffer.data.data)[kFrameBytes - 1] = 0x44;
  EXPECT_EQ(buffer.ByteAt(kFrameBytes - 1), 0x44);
  // A consumer holding the file cannot shrink it under the camera's writes.
  EXPECT_NE(ftruncate(static_cast<int>(buffer.data.fd), 0), 0);
}

TEST(BufferLenderTest, TheCamerasBufferWritesTheLentBufferAndIsClaimedByItsMemory) {
  NewBuffer lent;
  BufferLender lender;
  ASSERT_TRUE(lender.Provide(&lent.pw, kFrameBytes));
  ASSERT_TRUE(lender.Lend(&lent.pw, kFrameBytes));
  ComPtr<IMFMediaBuffer> buffer = CameraBuffer();
  const ScopedBufferLock lock(buffer.Get());
  ASSERT_EQ(lock.result(), S_OK);
  BYTE* memory = lock.data();
  memory[0] = 0x11;
  memory[kFrameBytes - 1] = 0x22;
  EXPECT_EQ(lent.ByteAt(0), 0x11);
  EXPECT_EQ(lent.ByteAt(kFrameBytes - 1), 0x22);
  // Held by the sample: nothing comes back, and the memory names the buffer.
  EXPECT_TRUE(lender.TakeBackUnheld().empty());
  EXPECT_TRUE(lender.AnyHeld());
  EXPECT_EQ(lender.Claim(memory + 1), nullptr);
  EXPECT_EQ(lender.Claim(memory), &lent.pw);
  EXPECT_FALSE(lender.AnyHeld());
}

TEST(BufferLenderTest, ALendNoSampleTookOrOneGivenBackComesBack) {
  NewBuffer untaken;
  NewBuffer taken;
  BufferLender lender;
  ASSERT_TRUE(lender.Provide(&untaken.pw, kFrameBytes));
  ASSERT_TRUE(lender.Provide(&taken.pw, kFrameBytes));
  ASSERT_TRUE(lender.Lend(&untaken.pw, kFrameBytes));
  ComPtr<IMFMediaBuffer> buffer = CameraBuffer();
  ASSERT_TRUE(lender.Lend(&taken.pw, kFrameBytes));
  EXPECT_EQ(lender.TakeBackUnheld(), std::vector<pw_buffer*>{&taken.pw});
  // The first is in `buffer` until it goes.
  EXPECT_TRUE(lender.AnyHeld());
  buffer.Reset();
  EXPECT_EQ(lender.TakeBackUnheld(), std::vector<pw_buffer*>{&untaken.pw});
  EXPECT_FALSE(lender.AnyHeld());
}

TEST(BufferLenderTest, AForgottenBuffersMemoryStaysMappedWhileASampleHoldsIt) {
  auto lent = std::make_unique<NewBuffer>();
  BufferLender lender;
  ASSERT_TRUE(lender.Provide(&lent->pw, kFrameBytes));
  ASSERT_TRUE(lender.Lend(&lent->pw, kFrameBytes));
  ComPtr<IMFMediaBuffer> buffer = CameraBuffer();
  // The stream removes the buffer; the sample writes on.
  lender.Forget(&lent->pw);
  lent.reset();
  EXPECT_FALSE(lender.AnyHeld());
  const ScopedBufferLock lock(buffer.Get());
  ASSERT_EQ(lock.result(), S_OK);
  lock.data()[kFrameBytes - 1] = 0x33;
  EXPECT_EQ(lock.data()[kFrameBytes - 1], 0x33);
}

TEST(BufferLenderTest, OnlyAProvidedBufferOfTheSizeIsLent) {
  NewBuffer without_memfd(1u << SPA_DATA_MemPtr);
  NewBuffer small;
  NewBuffer not_provided;
  BufferLender lender;
  EXPECT_FALSE(lender.Provide(&without_memfd.pw, kFrameBytes));
  EXPECT_EQ(without_memfd.data.data, nullptr);
  ASSERT_TRUE(lender.Provide(&small.pw, kFrameBytes - 1));
  struct Case {
    const char* what;
    pw_buffer* buffer;
  };
  for (const Case& c :
       {Case{"one that cannot take a memfd", &without_memfd.pw},
        Case{"one smaller than the lend", &small.pw}, Case{"one not provided", &not_provided.pw}}) {
    EXPECT_FALSE(lender.Lend(c.buffer, kFrameBytes)) << c.what;
  }
  EXPECT_FALSE(lender.AnyHeld());
}

}  // namespace
}  // namespace zarn::service

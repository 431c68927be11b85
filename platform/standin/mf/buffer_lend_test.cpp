// Lends (buffer_lend.h): memory of the process's own that the next media
// buffer of exactly its size is built on, and that comes back to the lender
// when that buffer goes, or untaken when withdrawn.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/buffer_lend.h"
#include "platform/standin/mf/buffer_pool.h"

namespace {

using zarn::ComPtr;

constexpr DWORD kWidth = 64;
constexpr DWORD kHeight = 48;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr DWORD kNv12 = 0x3231564E;

// The first byte of `buffer`'s memory.
BYTE* MemoryOf(IMFMediaBuffer* buffer) {
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  buffer->Unlock();
  return data;
}

TEST(BufferLendTest, TheNextBufferOfItsSizeIsBuiltOnTheLentMemoryAndGivesItBack) {
  std::vector<unsigned char> memory(kFrameBytes);
  int given_back = 0;
  const zarn::mf::LendId lend =
      zarn::mf::LendBuffer(memory.data(), memory.size(), [&] { ++given_back; });
  {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, buffer.Put()), S_OK);
    EXPECT_EQ(MemoryOf(buffer.Get()), memory.data());
    // Taken: only the buffer's going gives it back.
    EXPECT_FALSE(zarn::mf::WithdrawLend(lend));
    EXPECT_EQ(given_back, 0);
    // The lend serves one buffer.
    ComPtr<IMFMediaBuffer> next;
    ASSERT_EQ(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, next.Put()), S_OK);
    EXPECT_NE(MemoryOf(next.Get()), memory.data());
  }
  EXPECT_EQ(given_back, 1);
}

TEST(BufferLendTest, ALendNoBufferTookIsWithdrawnAndNeverGivenBack) {
  std::vector<unsigned char> memory(kFrameBytes);
  int given_back = 0;
  const zarn::mf::LendId lend =
      zarn::mf::LendBuffer(memory.data(), memory.size(), [&] { ++given_back; });
  EXPECT_TRUE(zarn::mf::WithdrawLend(lend));
  EXPECT_FALSE(zarn::mf::WithdrawLend(lend));
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, buffer.Put()), S_OK);
  EXPECT_NE(MemoryOf(buffer.Get()), memory.data());
  buffer.Reset();
  EXPECT_EQ(given_back, 0);
}

TEST(BufferLendTest, ABufferOfAnotherSizeLeavesTheLendWaiting) {
  std::vector<unsigned char> memory(kFrameBytes);
  const zarn::mf::LendId lend = zarn::mf::LendBuffer(memory.data(), memory.size(), [] {});
  for (const DWORD bytes : {DWORD{kFrameBytes - 1}, DWORD{kFrameBytes + 1}}) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(bytes, buffer.Put()), S_OK);
    EXPECT_NE(MemoryOf(buffer.Get()), memory.data()) << bytes;
  }
  ComPtr<IMFMediaBuffer> other_picture;
  ASSERT_EQ(MFCreate2DMediaBuffer(kWidth * 2, kHeight, kNv12, FALSE, other_picture.Put()), S_OK);
  EXPECT_NE(MemoryOf(other_picture.Get()), memory.data());
  EXPECT_TRUE(zarn::mf::WithdrawLend(lend));
}

TEST(BufferLendTest, ABufferReleasedOnAnotherThreadGivesTheLendBackThere) {
  std::vector<unsigned char> memory(kFrameBytes);
  std::atomic<std::thread::id> given_back_on{};
  zarn::mf::LendBuffer(memory.data(), memory.size(),
                       [&] { given_back_on = std::this_thread::get_id(); });
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreate2DMediaBuffer(kWidth, kHeight, kNv12, FALSE, buffer.Put()), S_OK);
  ASSERT_EQ(MemoryOf(buffer.Get()), memory.data());
  std::thread::id releaser;
  std::thread thread([taken = std::move(buffer), &releaser]() mutable {
    releaser = std::this_thread::get_id();
    taken.Reset();
  });
  thread.join();
  EXPECT_EQ(given_back_on.load(), releaser);
}

TEST(BufferLendTest, LendsRacingTakersComeBackExactlyOnceEach) {
  // Two lenders lend and withdraw while two takers build and release buffers
  // of the lent size; every lend ends once: withdrawn untaken, or given back
  // by the buffer that took it, which the lender waits for before lending
  // its memory again.
  zarn::mf::BufferPool pool;
  constexpr int kRounds = 2000;
  std::atomic<int> ended{0};
  std::atomic<int> given_back{0};
  std::atomic<bool> lending{true};
  std::vector<std::thread> lenders;
  for (int t = 0; t < 2; ++t) {
    lenders.emplace_back([&] {
      std::vector<unsigned char> memory(kFrameBytes);
      for (int i = 0; i < kRounds; ++i) {
        std::atomic<bool> back{false};
        const zarn::mf::LendId lend = pool.Lend(memory.data(), memory.size(), [&] {
          ++given_back;
          back = true;
        });
        if (!pool.Withdraw(lend)) {
          while (!back) std::this_thread::yield();
        }
        ++ended;
      }
    });
  }
  std::vector<std::thread> takers;
  for (int t = 0; t < 2; ++t) {
    takers.emplace_back([&] {
      while (lending) {
        unsigned char* block = pool.Take(kFrameBytes);
        ASSERT_NE(block, nullptr);
        block[0] = 1;
        pool.Give(block, kFrameBytes);
      }
    });
  }
  for (std::thread& thread : lenders) thread.join();
  lending = false;
  for (std::thread& thread : takers) thread.join();
  EXPECT_EQ(ended, 2 * kRounds);
  EXPECT_EQ(pool.LendsTaken(), static_cast<std::uint64_t>(given_back.load()));
}

}  // namespace

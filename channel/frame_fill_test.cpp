// The newest-frame fill: which frame a request gets, what black looks like,
// what the counters record, and that hostile headers are harmless.
#include "channel/channel.h"

#ifndef _WIN32
#include <unistd.h>

#include "platform/linux/shared_memory_name.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel/internal/frame_fill_with.h"
#include "tests/support/unique_name.h"

namespace zarn {
namespace {

// Differs from both black values, 0 and 128, so an untouched byte cannot pass for black. Published
// payloads do run through this value, so marker counts are made only where no frame byte should
// land.
constexpr std::uint8_t kMarker = 0xEE;

class FrameFillTest : public ::testing::Test {
 protected:
  FrameFillTest() {
    EXPECT_TRUE(channel_.is_open());
    // The mode sets the frame size that Fill holds the destination against and cuts frames to: 320
    // x 240 gives 115200 bytes. Tests of other sizes overwrite width and height before they fill.
    header().width = 320;
    header().height = 240;
    header().fps = 30;
  }
  ChannelHeader& header() { return *channel_.header(); }

  // Publishes a frame of `size` bytes counting up from `seed`.
  void Publish(std::uint32_t size, std::uint8_t seed) {
    channel_.Publish(size, 0, [&](std::uint8_t* payload) {
      // The bytes wrap at 256, so the first one names the frame by its seed, and a join between
      // frames of different seeds breaks the run.
      for (std::uint32_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(seed + i);
      return true;
    });
  }

  // A destination of `size` bytes, all marker bytes.
  static std::vector<std::uint8_t> Destination(std::size_t size) {
    return std::vector<std::uint8_t>(size, kMarker);
  }

  bool Fill(std::vector<std::uint8_t>& destination) {
    // The vector's length is the capacity, so a test picks the undersized path just by asking for
    // a shorter vector.
    return channel_.Fill(destination.data(), static_cast<std::uint32_t>(destination.size()));
  }

  static std::size_t Count(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                           std::uint8_t value) {
    return static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(to),
                                               value));
  }

  // Black of `luma` zero bytes then `chroma` bytes of 128, marker bytes after.
  static void ExpectBlack(const std::vector<std::uint8_t>& bytes, std::size_t luma,
                          std::size_t chroma, const char* label) {
    // The three ranges together cover the whole buffer, so a single stray byte fails one of them.
    // The buffer must hold at least luma + chroma bytes, or the unsigned subtraction wraps.
    EXPECT_EQ(Count(bytes, 0, luma, 0), luma) << label;
    EXPECT_EQ(Count(bytes, luma, luma + chroma, 128), chroma) << label;
    EXPECT_EQ(Count(bytes, luma + chroma, bytes.size(), kMarker), bytes.size() - luma - chroma)
        << label;
  }

  // Must stay declared before channel_: members are initialised in declaration order, and channel_
  // is opened by this name.
  const std::wstring name_ = testing::UniqueBlockName();
  Channel channel_ = Channel::OpenOrCreate(name_.c_str());
};

// 320 * 240 * 3 / 2 = 115200. It has to be a constant expression, because a case table below
// narrows it to 32 bits inside braces, which is allowed only for a constant that fits.
constexpr std::size_t kFrame = Nv12FrameSize(320, 240);

TEST_F(FrameFillTest, WithoutAProducerEveryRequestIsBlackAndOnlyAttachedChanges) {
  // A frame is waiting, so the black picture must come from the cleared producer flag and not from
  // an empty channel.
  Publish(kFrame, 1);
  header().producer_active = 0;
  header().attached = 0;
  const ChannelHeader before = header();
  auto destination = Destination(kFrame + 64);
  EXPECT_FALSE(Fill(destination));
  ExpectBlack(destination, 320 * 240, 320 * 240 / 2, "no producer");
  EXPECT_EQ(header().attached, 1u);
  ChannelHeader after = header();
  // The one field that may differ is made equal in the copy, so that the byte compare covers the
  // rest of the header, counters included.
  after.attached = before.attached;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(before)), 0);
}

TEST_F(FrameFillTest, AFrameIsDeliveredOnceThenBlack) {
  Publish(kFrame, 9);
  auto first = Destination(kFrame);
  EXPECT_TRUE(Fill(first));
  EXPECT_EQ(first[0], 9);
  // 115200 is a multiple of 256, so the last byte is 9 + 255 = 264, which wraps to 8.
  EXPECT_EQ(first[kFrame - 1], static_cast<std::uint8_t>(9 + kFrame - 1));
  EXPECT_EQ(header().consumed_count, header().write_count);
  EXPECT_EQ(header().delivered_count, 1u);

  auto second = Destination(kFrame);
  // Consumed now equals the write count, so the fill gives up before it looks at the slot,
  // although the slot is still ready.
  EXPECT_FALSE(Fill(second));
  ExpectBlack(second, 320 * 240, 320 * 240 / 2, "repeat request");
  EXPECT_EQ(header().delivered_count, 1u);
}

TEST_F(FrameFillTest, OnlyTheNewestOfSeveralFramesIsDelivered) {
  Publish(kFrame, 1);
  Publish(kFrame, 2);
  Publish(kFrame, 3);
  auto destination = Destination(kFrame);
  EXPECT_TRUE(Fill(destination));
  EXPECT_EQ(destination[0], 3);
  // The write count of 3 picks slot (3 - 1) % 4 = 2. Consumed jumps from 0 to 3 in one step while
  // delivered grows by one, so the difference between them is the skipped frames.
  EXPECT_EQ(header().consumed_count, 3u);
  EXPECT_EQ(header().delivered_count, 1u);
}

TEST_F(FrameFillTest, AShortFrameLeavesTheRestOfTheDestinationAlone) {
  header().width = 1920;
  header().height = 1080;
  Publish(1000, 5);
  auto destination = Destination(Nv12FrameSize(1920, 1080));
  EXPECT_TRUE(Fill(destination));
  // 5 + 999 = 1004, which wraps to 236. Only the 1000 bytes of the slot's size are copied, and a
  // successful copy paints no black after them.
  EXPECT_EQ(destination[999], static_cast<std::uint8_t>(5 + 999));
  EXPECT_EQ(Count(destination, 1000, destination.size(), kMarker), destination.size() - 1000);
}

TEST_F(FrameFillTest, ALongFrameIsCutToTheModesFrame) {
  Publish(kFrame + 100, 5);
  // There is room for all the published bytes, so only the cut to the mode's frame can keep the
  // last 100 untouched.
  auto destination = Destination(kFrame + 100);
  EXPECT_TRUE(Fill(destination));
  EXPECT_EQ(Count(destination, kFrame, kFrame + 100, kMarker), 100u);
}

TEST_F(FrameFillTest, AnUndersizedDestinationGetsProportionalBlackAndNoCounterMoves) {
  header().width = 1920;
  header().height = 1080;
  Publish(kFrame, 1);
  // Cleared so that a write to it would show. The undersized path returns before the attached flag
  // is set, so here the whole header is compared with no field left out.
  header().attached = 0;
  const ChannelHeader before = header();
  auto destination = Destination(3000);
  EXPECT_FALSE(Fill(destination));
  ExpectBlack(destination, 2000, 1000, "3000-byte destination");
  EXPECT_EQ(std::memcmp(&header(), &before, sizeof(before)), 0);
}

TEST_F(FrameFillTest, AReadySlotOfSizeZeroCountsAsAFrame) {
  Publish(10, 1);
  // The first frame went to slot 0. Only the ready flag and the upper size limit decide whether a
  // slot is taken, so a size of 0 copies nothing and is still recorded as delivered.
  channel_.slots()[0].size = 0;
  auto destination = Destination(kFrame);
  EXPECT_TRUE(Fill(destination));
  EXPECT_EQ(Count(destination, 0, destination.size(), kMarker), destination.size());
  EXPECT_EQ(header().consumed_count, 1u);
  EXPECT_EQ(header().delivered_count, 1u);
}

TEST_F(FrameFillTest, ASlotNotReadyOrOversizedIsRetriedOnTheNextRequest) {
  struct Case {
    const char* label;
    std::uint32_t ready;
    std::uint32_t size;
  };
  constexpr Case kCases[] = {
      {"not ready", 0, kFrame},
      {"one byte over the slot", 1, kSlotCapacity + 1},
      {"hostile size", 1, 0xFFFFFFFF},
  };
  for (const Case& c : kCases) {
    Publish(kFrame, 7);
    // The write count grows from case to case, so the slot has to be worked out afresh for each:
    // 0, then 1, then 2.
    FrameSlot& slot = channel_.slots()[(header().write_count - 1) % 4];
    slot.ready = c.ready;
    slot.size = c.size;
    const std::uint32_t consumed = header().consumed_count;
    auto destination = Destination(kFrame);
    EXPECT_FALSE(Fill(destination)) << c.label;
    ExpectBlack(destination, 320 * 240, 320 * 240 / 2, c.label);
    EXPECT_EQ(header().consumed_count, consumed) << c.label;
    // Once the slot is sound again, the same frame is delivered.
    slot.ready = 1;
    slot.size = kFrame;
    // The refusal left consumed behind the write count, which is what lets this request choose the
    // same slot again.
    EXPECT_TRUE(Fill(destination)) << c.label;
    EXPECT_EQ(destination[0], 7) << c.label;
  }
}

TEST_F(FrameFillTest, TheSlotCountDividesAndBadCountsMeanNoFrame) {
  struct Case {
    std::uint32_t slot_count;
    bool delivered;
    std::uint8_t expected_first_byte;
  };
  // Frames 1 to 3 sit in slots 0 to 2; write count 3.
  constexpr Case kCases[] = {
      {4, true, 3},  // slot 2
      {3, true, 3},  // slot 2
      {2, true, 1},  // slot (3 - 1) % 2 = 0
      {1, true, 1},  // slot 0
      {0, false, 0}, {5, false, 0}, {0xFFFFFFFF, false, 0},
  };
  Publish(kFrame, 1);
  Publish(kFrame, 2);
  Publish(kFrame, 3);
  for (const Case& c : kCases) {
    header().slot_count = c.slot_count;
    // Without this reset the first delivery would leave consumed at 3, equal to the write count,
    // and the later cases would get black whatever their slot count.
    header().consumed_count = 0;
    auto destination = Destination(kFrame);
    EXPECT_EQ(Fill(destination), c.delivered) << "slot count " << c.slot_count;
    EXPECT_EQ(destination[0], c.expected_first_byte) << "slot count " << c.slot_count;
  }
}

TEST_F(FrameFillTest, BlackFollowsTheModeAndHostileModesFallBackToTheDefault) {
  struct Case {
    const char* label;
    std::uint32_t width, height;
    std::size_t luma, chroma;
  };
  // For 3 x 3, 13.5 bytes round down to 13, and two thirds of that to 8 luma bytes, leaving 5 for
  // chroma. The 65534 square would need 6442057734 bytes, more than 32 bits can hold.
  constexpr Case kCases[] = {
      {"720p", 1280, 720, 1280 * 720, 1280 * 720 / 2},
      {"unset", 0, 0, 1920 * 1080, 1920 * 1080 / 2},
      {"odd 3x3: 13 bytes", 3, 3, 8, 5},
      {"65534 square", 65534, 65534, 1920 * 1080, 1920 * 1080 / 2},
  };
  for (const Case& c : kCases) {
    header().width = c.width;
    header().height = c.height;
    header().producer_active = 0;
    // Larger than the biggest frame expected here, so no case slips into the undersized path,
    // where black would cover the marker bytes at the end too.
    auto destination = Destination(Nv12FrameSize(1920, 1080) + 16);
    EXPECT_FALSE(Fill(destination)) << c.label;
    ExpectBlack(destination, c.luma, c.chroma, c.label);
  }
}

TEST(FrameFillWithoutChannelTest, AnEmptyChannelGivesDefaultBlack) {
  const Channel empty;
  std::vector<std::uint8_t> destination(Nv12FrameSize(1920, 1080) + 1, kMarker);
  EXPECT_FALSE(empty.Fill(destination.data(), static_cast<std::uint32_t>(destination.size())));
  // The last luma byte, the first chroma byte and the one byte past the frame pin down the layout
  // of the 1920 x 1080 default, used when there is no header to read a mode from.
  EXPECT_EQ(destination[1920 * 1080 - 1], 0);
  EXPECT_EQ(destination[1920 * 1080], 128);
  EXPECT_EQ(destination.back(), kMarker);
}

// A producer thread laps a deliberately slow copy: the copy takes the first
// half of the frame, the producer publishes `laps` frames meanwhile, then the
// copy takes the rest. From the third frame on the producer may be in the
// copied slot (it is with four or more), so the picture is black, never a mix.
TEST_F(FrameFillTest, AProducerThatLapsTheCopyGivesBlackNotAMixedFrame) {
  struct Case {
    int laps;
    bool delivered;
  };
  // The frame chosen at write count n sits in slot (n - 1) % 4, so its arrival distance is 3. Two
  // laps stay below that and the copy stands; three reach it and are refused, though only the
  // fourth frame overwrites the slot.
  constexpr Case kCases[] = {{0, true},  {1, true},  {2, true}, {3, false},
                             {4, false}, {5, false}, {8, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("laps " + std::to_string(c.laps));
    Publish(kFrame, 1);
    const std::uint32_t consumed_before = header().consumed_count;
    std::mutex mutex;
    std::condition_variable changed;
    // Idle is -1 and not 0, because a request for 0 laps is a real case that the producer must
    // still answer.
    int requested = -1;  // laps asked of the producer; -2 ends it
    int done = 0;
    std::thread producer([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return requested != -1; });
        if (requested == -2) return;
        for (int i = 0; i < requested; ++i) Publish(kFrame, static_cast<std::uint8_t>(100 + i));
        // Reset before the lock is released by the next wait, or the producer would take the same
        // request twice.
        requested = -1;
        ++done;
        changed.notify_all();
      }
    });
    // FrameCopy is a plain function pointer, so the copy lambda cannot capture. What it shares
    // with the producer travels through the context pointer instead.
    struct Lapping {
      std::mutex& mutex;
      std::condition_variable& changed;
      int& requested;
      int& done;
      int laps;
    } lapping{mutex, changed, requested, done, c.laps};
    auto slow_copy = [](std::uint8_t* destination, const std::uint8_t* source, std::size_t size,
                        void* context) {
      auto& lap = *static_cast<Lapping*>(context);
      const std::size_t half = size / 2;
      std::memcpy(destination, source, half);
      std::unique_lock lock(lap.mutex);
      lap.requested = lap.laps;
      lap.changed.notify_all();
      // The wait releases the mutex, which the producer then holds while it publishes, so all laps
      // fall between the two halves of the copy. The counter starts at 0 in each case, and the
      // copy runs once per case.
      lap.changed.wait(lock, [&] { return lap.done == 1; });
      lock.unlock();
      std::memcpy(destination + half, source + half, size - half);
    };
    auto destination = Destination(kFrame);
    const bool copied = internal::FillFrameWith(channel_, destination.data(),
                                                static_cast<std::uint32_t>(destination.size()),
                                                slow_copy, &lapping);
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that the producer cannot miss it between testing its condition and
      // going to sleep.
      requested = -2;
    }
    changed.notify_all();
    // Has to come before the checks: a failing ASSERT_EQ returns from the test, and destroying a
    // thread that is still joinable ends the process.
    producer.join();

    EXPECT_EQ(copied, c.delivered);
    if (c.delivered) {
      for (std::size_t i = 0; i < kFrame; ++i) {
        ASSERT_EQ(destination[i], static_cast<std::uint8_t>(1 + i)) << "byte " << i;
      }
      EXPECT_EQ(header().consumed_count, header().write_count);
    } else {
      ExpectBlack(destination, 320 * 240, 320 * 240 / 2, "lapped");
      EXPECT_EQ(header().consumed_count, consumed_before) << "not counted as consumed";
    }
    // A lapped slot is tried again: the next request takes the newest frame.
    auto next = Destination(kFrame);
    // After a delivery, the frames published during the copy count as consumed, so nothing is
    // left. After a refusal the newest one is still due, and taking it here leaves the next case a
    // clean start.
    EXPECT_EQ(Fill(next), !c.delivered);
  }
}

#ifndef _WIN32
// Another process of the user shrinks the block under the streaming camera:
// the fill gives black instead of ending the process, whatever is left. (A
// mapped section on Windows cannot shrink.)
TEST_F(FrameFillTest, ABlockShrunkUnderTheViewGivesBlackNotACrash) {
  const std::string path = platform::SharedMemoryPath(name_.c_str());
  for (const off_t size : {off_t{4096}, off_t{0}}) {
    SCOPED_TRACE("shrunk to " + std::to_string(size));
    // Published only while the block has its full size, since writing a payload into the shrunk
    // block would itself touch memory that is gone.
    if (size == 4096) Publish(kFrame, 1);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    auto destination = Destination(kFrame);
    EXPECT_FALSE(Fill(destination));
    if (size == 4096) {
      ExpectBlack(destination, 320 * 240, 320 * 240 / 2, "shrunk");
    } else {
      // With the default mode the 320 x 240 destination is too small for a frame, so this fill
      // ends in the undersized path.
      EXPECT_EQ(channel_.mode().width, 1920u) << "a header that is gone reads as unset";
    }
  }
}

#endif

}  // namespace
}  // namespace zarn

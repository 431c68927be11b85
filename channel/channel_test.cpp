// The frame channel: opening and initialising the block, the effective mode,
// and the producer's publication order.
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/unique_name.h"

namespace zarn {
namespace {

// Exercises Channel and EffectiveMode through several opens of one block inside a single process.
// What one channel writes is checked through another channel's view, which stands in for a second
// process. The fixture keeps the channels it opens until the test ends, so a watcher can still
// read the header after another channel has closed and lost its pointers. Most tests set header
// fields by hand to reach a state, then open, publish, wait or close and compare the header and
// slots. The waiting tests run the reader on its own thread and prove the wake by elapsed time.
class ChannelTest : public ::testing::Test {
 protected:
  // Opens the test's own block through another channel, as a second process would.
  Channel& Open() {
    // The temporary is moved into the deque and left empty, so its destructor clears nothing. If
    // the move left the pointers behind, that destructor would set attached back to 0 before the
    // test began.
    channels_.push_back(Channel::OpenOrCreate(name_.c_str()));
    EXPECT_TRUE(channels_.back().is_open());
    return channels_.back();
  }

  // GoogleTest builds a new fixture object for each test, so the name is asked for anew each time
  // and stays the same for all opens within one test.
  const std::wstring name_ = testing::UniqueBlockName();
  std::deque<Channel> channels_;  // stable addresses for the references handed out
};

TEST_F(ChannelTest, FreshBlockGetsOnlyMagicVersionCapacityCountAndAttached) {
  const Channel& channel = Open();
  ASSERT_NE(channel.header(), nullptr);
  // The slots begin sizeof(ChannelHeader) bytes into the view, so this pins the header at 64
  // bytes, an offset that separately built processes must agree on.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(channel.slots()),
            reinterpret_cast<std::uint8_t*>(channel.header()) + 64);

  ChannelHeader expected{};
  expected.magic = kChannelMagic;
  expected.version = 1;
  // Written as a number, not as kSlotCapacity, so that a changed constant fails here. It is one
  // 3840 x 2160 frame at 12 bits per pixel: 3840 * 2160 * 3 / 2 = 12441600.
  expected.slot_capacity = 12441600;
  expected.slot_count = 4;
  expected.attached = 1;
  // The fields not set above are zero in the expected header, so comparing the whole struct also
  // shows that the open left mode, pixel format and counters alone.
  EXPECT_EQ(std::memcmp(channel.header(), &expected, sizeof(expected)), 0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(channel.header());
  EXPECT_EQ(std::count(bytes + 64, bytes + kChannelSize, 0), kChannelSize - 64);
}

TEST_F(ChannelTest, OpeningABlockWithTheMagicChangesOnlyAttached) {
  Channel& first = Open();
  ChannelHeader& header = *first.header();
  header.width = 640;
  header.height = 480;
  header.fps = 15;
  header.write_count = 7;
  header.consumed_count = 5;
  header.delivered_count = 3;
  // The first open set attached to 1; clearing it is what lets the check below see the second open
  // set it again.
  header.attached = 0;
  first.slots()[2].payload[100] = 0xAB;
  // A copy, not a reference: the header is shared memory and changes under the second open.
  const ChannelHeader before = header;

  const Channel& second = Open();
  ChannelHeader after = *second.header();
  EXPECT_EQ(after.attached, 1u);
  // Evens out the one field allowed to differ, in the local copy only, so that memcmp can judge
  // all the others at once.
  after.attached = before.attached;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(before)), 0);
  EXPECT_EQ(second.slots()[2].payload[100], 0xAB);
}

TEST_F(ChannelTest, ForeignMagicReinitialisesOnlyMagicVersionCapacityAndCount) {
  Channel& first = Open();
  ChannelHeader& header = *first.header();
  // Without the expected magic InitializeHeader does not return early and rewrites its four
  // fields. Width and the counts are not among them, so they must survive even here.
  header.magic = 0x12345678;
  header.version = 9;
  header.slot_capacity = 1;
  header.slot_count = 0;
  header.width = 1280;
  header.write_count = 42;
  header.delivered_count = 17;

  const Channel& second = Open();
  EXPECT_EQ(second.header()->magic, kChannelMagic);
  EXPECT_EQ(second.header()->version, 1u);
  EXPECT_EQ(second.header()->slot_capacity, 12441600u);
  EXPECT_EQ(second.header()->slot_count, 4u);
  EXPECT_EQ(second.header()->width, 1280u);
  EXPECT_EQ(second.header()->write_count, 42u);
  EXPECT_EQ(second.header()->delivered_count, 17u);
}

TEST_F(ChannelTest, CloseClearsAttachedEmptiesTheRecordAndIsRepeatable) {
  Channel& watcher = Open();
  Channel& closing = Open();
  closing.Close();
  // Attached is a single flag, not a count of openers: one consumer's close clears it although the
  // watcher still has the block open.
  EXPECT_EQ(watcher.header()->attached, 0u);
  EXPECT_FALSE(closing.is_open());
  EXPECT_EQ(closing.header(), nullptr);
  EXPECT_EQ(closing.slots(), nullptr);
  closing.Close();  // again, and on a channel that never held anything
  Channel empty;
  empty.Close();
}

TEST_F(ChannelTest, TheLastCloseDropsTheBlockAndTheNextOpenStartsFresh) {
  {
    Channel& channel = Open();
    // Marks the block so that a leftover would show. No other channel holds it here; one that did
    // would keep these values alive for the next open.
    channel.header()->write_count = 99;
    channel.slots()[0].payload[0] = 1;
    channel.Close();
  }
  const Channel& reopened = Open();
  EXPECT_EQ(reopened.header()->write_count, 0u);
  EXPECT_EQ(reopened.slots()[0].payload[0], 0);
}

TEST_F(ChannelTest, TheProducerWritesItsModeAndClearsItsFlagsOnClose) {
  // Wherever the platform puts the producer's block (on Windows, where the
  // camera service sees it when the process may), later opens find that one.
  Channel producer = Channel::OpenAsProducer({640, 480, 15}, name_.c_str());
  ASSERT_TRUE(producer.is_open());
  const Channel observer = Channel::OpenExisting(name_.c_str());
  ASSERT_TRUE(observer.is_open());
  EXPECT_EQ(observer.header()->width, 640u);
  const Channel& watcher = Open();
  // Two different addresses mean two mappings, so the checks below read what went through the
  // shared block and not the producer's own view.
  EXPECT_NE(watcher.header(), producer.header());
  const ChannelHeader& header = *watcher.header();
  EXPECT_EQ(header.magic, kChannelMagic);
  EXPECT_EQ(header.width, 640u);
  EXPECT_EQ(header.height, 480u);
  EXPECT_EQ(header.fps, 15u);
  EXPECT_EQ(header.pixel_format, kPixelFormatNv12);
  EXPECT_EQ(header.attached, 1u);
  EXPECT_EQ(producer.frame_size(), Nv12FrameSize(640, 480));
  // Opening as producer does not raise this flag, only Publish does. It is set by hand so that the
  // close has something to clear.
  StoreShared(producer.header()->producer_active, 1u);
  producer.Close();
  EXPECT_EQ(header.producer_active, 0u);
  EXPECT_EQ(header.attached, 0u);
}

TEST_F(ChannelTest, AnExistingOnlyOpenNeverMakesInitialisesOrWritesTheBlock) {
  EXPECT_FALSE(Channel::OpenExisting(name_.c_str()).is_open());
  EXPECT_FALSE(platform::OpenSharedMemory(name_.c_str(), kChannelSize)) << "a block was made";

  const Channel& holder = Open();
  ChannelHeader& header = *holder.header();
  // A consumer's open would replace this magic, so its survival shows that the observer skips
  // initialisation.
  header.magic = 0x12345678;
  const ChannelHeader before = header;
  {
    Channel observer = Channel::OpenExisting(name_.c_str());
    ASSERT_TRUE(observer.is_open());
    EXPECT_EQ(observer.header()->magic, 0x12345678u);
  }
  // Compared after the observer's scope has ended, so that its close is covered as well as its
  // open.
  EXPECT_EQ(std::memcmp(&header, &before, sizeof(before)), 0);
}

TEST_F(ChannelTest, AMovedChannelIsClosedOnceByItsNewOwner) {
  const Channel& watcher = Open();
  Channel first = Channel::OpenOrCreate(name_.c_str());
  ChannelHeader* const header = first.header();
  Channel second = std::move(first);
  EXPECT_FALSE(first.is_open());  // a moved-from channel is empty
  EXPECT_EQ(second.header(), header);
  first.Close();
  EXPECT_EQ(watcher.header()->attached, 1u) << "the moved-from channel closed the block";
  // Move assignment closes the target before taking over the other's members, and that close is
  // what clears attached.
  second = Channel();
  EXPECT_EQ(watcher.header()->attached, 0u) << "assigning over an open channel closes it";
}

TEST_F(ChannelTest, AReaderSeesTheModeAndCountsOfOneMoment) {
  EXPECT_FALSE(Channel().ReadState()) << "a closed channel has no state";
  Channel producer = Channel::OpenAsProducer({640, 480, 15}, name_.c_str());
  ASSERT_TRUE(producer.is_open());
  const Channel reader = Channel::OpenExisting(name_.c_str());
  std::optional<ChannelState> state = reader.ReadState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->mode, (VideoMode{640, 480, 15}));
  EXPECT_EQ(state->write_count, 0u);
  EXPECT_FALSE(state->producer_active);
  EXPECT_FALSE(state->unconsumed());

  for (int i = 0; i < 2; ++i) {
    producer.Publish(8, 0, [](std::uint8_t*) { return true; });
  }
  // Plays the consumer's part: Publish advances only the write count, so after two frames the
  // counts stand at 2 and 1 and a frame is still unconsumed.
  StoreShared(producer.header()->consumed_count, 1u);
  StoreShared(producer.header()->delivered_count, std::uint64_t{9});
  // ReadState returns a snapshot, so the earlier state does not follow the header and has to be
  // read again.
  state = reader.ReadState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->write_count, 2u);
  EXPECT_EQ(state->consumed_count, 1u);
  EXPECT_EQ(state->delivered_count, 9u);
  EXPECT_TRUE(state->producer_active);
  EXPECT_TRUE(state->unconsumed());
}

TEST_F(ChannelTest, WhatAReaderPacesByComesFromTheCounters) {
  struct Case {
    const char* name;
    std::uint32_t write_count, consumed_count, producer_active;
    bool unconsumed_frame, active;
  };
  // The wrap case is why unconsumed() tests for inequality: after 0xFFFFFFFF the next write count
  // is 0, and a "greater than" test would miss that new frame.
  constexpr Case kCases[] = {
      {"all taken, producing", 7, 7, 1, false, true},
      {"a new frame", 8, 7, 1, true, true},
      {"the count wrapped", 0, 0xFFFFFFFF, 1, true, true},
      {"no producer", 3, 3, 0, false, false},
  };
  const Channel& channel = Open();
  ChannelHeader& header = *channel.header();
  for (const Case& c : kCases) {
    header.write_count = c.write_count;
    header.consumed_count = c.consumed_count;
    header.producer_active = c.producer_active;
    const std::optional<ChannelState> state = channel.ReadState();
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(state->unconsumed(), c.unconsumed_frame) << c.name;
    EXPECT_EQ(state->producer_active, c.active) << c.name;
  }
}

TEST_F(ChannelTest, AFrameWakesAReaderWaitingForIt) {
  EXPECT_FALSE(Channel().WaitForFrame(0, std::chrono::seconds(1))) << "nothing to wait on";
  Channel producer = Channel::OpenAsProducer({640, 480, 15}, name_.c_str());
  ASSERT_TRUE(producer.is_open());
  const Channel reader = Channel::OpenExisting(name_.c_str());
  EXPECT_FALSE(reader.WaitForFrame(0, std::chrono::milliseconds(20))) << "no frame came";

  // Unless the frame wakes it, the reader sleeps out a timeout far longer than
  // any machine takes to get there.
  constexpr auto kLongSleep = std::chrono::seconds(120);
  std::atomic<bool> woken{false};
  const auto start = std::chrono::steady_clock::now();
  // The order of the two threads does not matter. If the frame is published before the waiter
  // looks, the count is already 1, differs from 0, and the wait returns true at once.
  std::thread waiter([&] { woken = reader.WaitForFrame(0, kLongSleep); });
  producer.Publish(8, 0, [](std::uint8_t*) { return true; });
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLongSleep / 2) << "the frame woke nobody";
  // The count is compared before the deadline, so even a zero timeout reports a frame that is
  // already there.
  EXPECT_TRUE(reader.WaitForFrame(0, std::chrono::seconds(0))) << "a frame came since 0";
  EXPECT_FALSE(reader.WaitForFrame(1, std::chrono::milliseconds(1)));
}

TEST(EffectiveModeTest, FieldsFallBackOneByOneAndOversizedModesCountAsUnset) {
  struct Case {
    const char* label;
    std::uint32_t width, height, fps;
    VideoMode expected;
  };
  // Size decides whether a mode is kept. 3841 x 2159 needs about 12439078 bytes and fits in
  // 12441600, while 3840 x 2161 needs 12447360 and turns the whole mode into the default, fps
  // included. In the last case width times height would wrap to 1 in 32-bit arithmetic and seem to
  // fit.
  constexpr Case kCases[] = {
      {"unset", 0, 0, 0, {1920, 1080, 30}},
      {"width only", 1280, 0, 0, {1280, 1080, 30}},
      {"height only", 0, 720, 0, {1920, 720, 30}},
      {"fps only", 0, 0, 60, {1920, 1080, 60}},
      {"full mode", 640, 480, 15, {640, 480, 15}},
      {"largest that fits", 3840, 2160, 60, {3840, 2160, 60}},
      {"odd sizes are not judged here", 3841, 2159, 61, {3841, 2159, 61}},
      {"one row too many", 3840, 2161, 30, {1920, 1080, 30}},
      {"hostile", 65534, 65534, 5, {1920, 1080, 30}},
      {"overflows 32 bits", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {1920, 1080, 30}},
  };
  for (const Case& c : kCases) {
    ChannelHeader header{};
    header.width = c.width;
    header.height = c.height;
    header.fps = c.fps;
    const VideoMode mode = EffectiveMode(&header);
    EXPECT_EQ(mode.width, c.expected.width) << c.label;
    EXPECT_EQ(mode.height, c.expected.height) << c.label;
    EXPECT_EQ(mode.fps, c.expected.fps) << c.label;
  }
  const VideoMode absent = EffectiveMode(nullptr);
  EXPECT_EQ(absent.width, 1920u);
  EXPECT_EQ(absent.height, 1080u);
  EXPECT_EQ(absent.fps, 30u);
}

// Publishes a frame of `size` bytes, all `fill_byte`, with timestamp `t`.
bool Publish(Channel& channel, std::uint32_t size, std::uint8_t fill_byte, std::uint64_t t = 0) {
  // The size must lie between 1 and kSlotCapacity, since the lambda writes exactly that many bytes
  // into the slot's payload.
  return channel.Publish(size, t, [&](std::uint8_t* payload) {
    std::memset(payload, fill_byte, size);
    return true;
  });
}

TEST_F(ChannelTest, PublicationsRotateThroughTheFourSlots) {
  Channel& channel = Open();
  for (std::uint8_t frame = 1; frame <= 8; ++frame) {
    // Size, fill byte and timestamp all differ from frame to frame, so a slot that mixed parts of
    // two frames would show. Frame 1 goes out at write count 0 and frame 5 at count 4, both into
    // slot 0.
    ASSERT_TRUE(Publish(channel, 1000u + frame, frame, 0x0102030405060708ull * frame));
  }
  const ChannelHeader& header = *channel.header();
  EXPECT_EQ(header.write_count, 8u);
  EXPECT_EQ(header.producer_active, 1u);
  EXPECT_EQ(header.attached, 1u);
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    // The second round (frames 5 to 8) overwrote the first.
    const auto frame = static_cast<std::uint8_t>(5 + slot);
    const FrameSlot& s = channel.slots()[slot];
    EXPECT_EQ(s.ready, 1u) << "slot " << slot;
    EXPECT_EQ(s.size, 1000u + frame) << "slot " << slot;
    EXPECT_EQ(s.payload[0], frame) << "slot " << slot;
    EXPECT_EQ(s.payload[s.size - 1], frame) << "slot " << slot;
    std::uint64_t timestamp;
    std::memcpy(&timestamp, s.timestamp, sizeof(timestamp));
    EXPECT_EQ(timestamp, 0x0102030405060708ull * frame) << "slot " << slot;
  }
  // The newest frame sits in slot (write count - 1) mod 4.
  EXPECT_EQ(channel.slots()[(header.write_count - 1) % 4].payload[0], 8);
}

TEST_F(ChannelTest, TheSlotSequenceCarriesOnAcrossTheWriteCountWrap) {
  Channel& channel = Open();
  // 0xFFFFFFFF AND 3 is 3, so this frame takes slot 3, the count wraps to 0 and the next frame
  // takes slot 0. The rotation stays unbroken because 4 divides 2^32.
  channel.header()->write_count = 0xFFFFFFFF;
  ASSERT_TRUE(Publish(channel, 10, 0x33));
  EXPECT_EQ(channel.header()->write_count, 0u);
  EXPECT_EQ(channel.slots()[3].payload[0], 0x33);
  ASSERT_TRUE(Publish(channel, 10, 0x44));
  EXPECT_EQ(channel.header()->write_count, 1u);
  EXPECT_EQ(channel.slots()[0].payload[0], 0x44);
}

TEST_F(ChannelTest, ABrokenOffPayloadLeavesTheSlotNotReadyAndTheCountsAlone) {
  Channel& channel = Open();
  ASSERT_TRUE(Publish(channel, 10, 1));
  ASSERT_TRUE(Publish(channel, 10, 2));
  ASSERT_TRUE(Publish(channel, 10, 3));
  ASSERT_TRUE(Publish(channel, 10, 4));
  // The four frames raised both flags; lowering them shows whether the failed publication raises
  // them again.
  channel.header()->producer_active = 0;
  channel.header()->attached = 0;
  // The fifth frame goes to slot 0 and breaks off half-way.
  const bool complete = channel.Publish(10, 5, [](std::uint8_t* payload) {
    std::memset(payload, 5, 4);
    return false;
  });
  EXPECT_FALSE(complete);
  // Publish lowers ready before it calls fill, so the half-overwritten frame 1 no longer passes
  // for a whole one. With the count still 4, the next publication uses slot 0 again.
  EXPECT_EQ(channel.slots()[0].ready, 0u);
  EXPECT_EQ(channel.header()->write_count, 4u);
  EXPECT_EQ(channel.header()->producer_active, 0u);
  EXPECT_EQ(channel.header()->attached, 0u);
  EXPECT_EQ(channel.slots()[1].ready, 1u);
}

}  // namespace
}  // namespace zarn

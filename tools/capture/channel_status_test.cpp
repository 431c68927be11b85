// The status view: what it prints for each state of the block, that it never
// creates or changes the block, and how it tells a consuming client.
#include "tools/capture/channel_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/support/unique_name.h"

namespace zarn::tools {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What PrintChannelStatus writes for `name`, and its result.
std::pair<std::string, bool> Print(const std::wstring& name) {
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  const bool found = PrintChannelStatus(file.get(), name.c_str());
  std::rewind(file.get());
  std::string text;
  for (int c; (c = std::fgetc(file.get())) != EOF;) text.push_back(static_cast<char>(c));
  return {text, found};
}

std::string Narrow(const std::wstring& name) { return std::string(name.begin(), name.end()); }

class ChannelStatusTest : public ::testing::Test {
 protected:
  // Opens the block as the host would and writes a known state into it.
  void Publish(std::uint32_t fps) {
    channel_ = Channel::OpenOrCreate(name_.c_str());
    ASSERT_TRUE(channel_.is_open());
    ChannelHeader& header = *channel_.header();
    StoreShared(header.width, 640u);
    StoreShared(header.height, 480u);
    StoreShared(header.fps, fps);
    StoreShared(header.producer_active, 1u);
    StoreShared(header.write_count, 1234u);
    StoreShared(header.consumed_count, 1233u);
    StoreShared(header.delivered_count, std::uint64_t{1200});
  }

  const std::wstring name_ = zarn::testing::UniqueBlockName();
  Channel channel_;
};

TEST(ChannelStatusWindowTest, IsTwoFramePeriodsRoundedUp) {
  struct Case {
    std::uint32_t fps;
    long long milliseconds;
  };
  constexpr Case kCases[] = {{1, 2000}, {7, 286}, {25, 80}, {30, 67}, {60, 34}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ObservationWindow(c.fps).count(), c.milliseconds) << c.fps;
  }
}

TEST_F(ChannelStatusTest, NoBlockIsReportedAndNoneIsMade) {
  const auto [text, found] = Print(name_);
  EXPECT_FALSE(found);
  EXPECT_EQ(text, "No camera channel " + Narrow(name_) + ": no host or camera has it open.\n");
  EXPECT_EQ(platform::OpenSharedMemory(name_.c_str(), kChannelSize), nullptr)
      << "the status view created the block";
}

TEST_F(ChannelStatusTest, PrintsTheHeaderAndChangesNoByteOfIt) {
  Publish(60);
  ChannelHeader before;
  std::memcpy(&before, channel_.header(), sizeof(before));
  const auto [text, found] = Print(name_);
  EXPECT_TRUE(found);
  EXPECT_EQ(text, "Camera channel " + Narrow(name_) +
                      "\n"
                      "  mode:             640x480 at 60 fps\n"
                      "  producer active:  yes\n"
                      "  frames written:   1234\n"
                      "  frames delivered: 1200\n"
                      "  client consuming: no (0 delivered in the last 34 ms)\n");
  EXPECT_EQ(std::memcmp(&before, channel_.header(), sizeof(before)), 0);
}

TEST_F(ChannelStatusTest, ADeliveredCountThatMovesMeansAClientIsConsuming) {
  Publish(60);
  std::atomic<bool> stop{false};
  // Stands in for the stream: a frame delivered every millisecond until the
  // view has finished looking.
  std::thread stream([&] {
    while (!stop.load()) {
      StoreShared(channel_.header()->delivered_count,
                  LoadShared(channel_.header()->delivered_count) + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto status = ReadChannelStatus(name_.c_str());
  stop = true;
  stream.join();
  ASSERT_TRUE(status);
  EXPECT_GT(status->delivered_while_watching, 0u);
  EXPECT_GT(status->delivered_count, 1200u);
  EXPECT_NE(FormatChannelStatus(status, name_.c_str()).find("  client consuming: yes ("),
            std::string::npos);
}

TEST_F(ChannelStatusTest, AnUninitialisedBlockShowsTheDefaultModeAndStaysUninitialised) {
  const auto handle = platform::CreateSharedMemory(name_.c_str(), kChannelSize);
  ASSERT_NE(handle, nullptr);
  const auto [text, found] = Print(name_);
  EXPECT_TRUE(found);
  EXPECT_EQ(text, "Camera channel " + Narrow(name_) +
                      " (not initialised yet)\n"
                      "  mode:             1920x1080 at 30 fps\n"
                      "  producer active:  no\n"
                      "  frames written:   0\n"
                      "  frames delivered: 0\n"
                      "  client consuming: no (0 delivered in the last 67 ms)\n");
  void* view = platform::MapSharedMemory(handle, kChannelSize);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<const ChannelHeader*>(view)->magic, 0u);
  platform::UnmapSharedMemory(view, kChannelSize);
  platform::CloseSharedMemory(handle);
}

TEST(ChannelStatusFormatTest, WritesEachFieldAsItIs) {
  ChannelStatus status;
  status.initialised = true;
  status.mode = {3840, 2160, 1};
  status.producer_active = false;
  status.write_count = 0xFFFFFFFFu;
  status.delivered_count = 0x100000000ull;
  status.delivered_while_watching = 3;
  status.watched = std::chrono::milliseconds(2000);
  EXPECT_EQ(FormatChannelStatus(status, L"Local\\Block \u2013 1"),
            "Camera channel Local\\Block \xE2\x80\x93 1\n"
            "  mode:             3840x2160 at 1 fps\n"
            "  producer active:  no\n"
            "  frames written:   4294967295\n"
            "  frames delivered: 4294967296\n"
            "  client consuming: yes (3 delivered in the last 2000 ms)\n");
  status.cameras = {{L"A", L"{S}", 10}, {L"B \u2013 2", L"{S}", 11}};
  const std::string text = FormatChannelStatus(status, L"Local\\Block");
  EXPECT_EQ(text.substr(text.find("  shared by:")),
            "  shared by:        2 cameras: \"A\" (pid 10) \"B \xE2\x80\x93 2\" (pid 11); each shows "
            "what the host that wrote last sent\n");
}

}  // namespace
}  // namespace zarn::tools

// zarn-capture run as a real process: --list, --status, --watch and its usage.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "channel/channel.h"
#include "platform/linux/shared_memory_name.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::tools {
namespace {

using zarn::testing::ChildProcess;
using zarn::testing::TemporaryFolder;

// Runs the program at ZARN_CAPTURE_PATH as a child process and checks its exit status, standard
// output and standard error. The child gets a temporary folder as XDG_RUNTIME_DIR and the test
// process sets the same value for itself, so that a channel opened or a file planted here is what
// the child finds. The tests expect exit status 0 for a finished command, 1 for one that failed
// and 2 for bad usage. The members depend on their order: the folder comes first, then its path,
// then the variable, and the channel is last so that it is let go before the others.
class CaptureProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Capture(const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProcess>(ZARN_CAPTURE_PATH, arguments,
                                          std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_},
                                          true);
  }

  // The channel as Linux names it.
  const std::string block_ = platform::SharedMemoryObjectName(kChannelName);
  TemporaryFolder runtime_folder_;
  const std::string runtime_ = runtime_folder_.path();
  // Ours too: we meet the capture on the channel in that runtime folder.
  const zarn::testing::ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
  Channel channel_;
};

TEST_F(CaptureProcessTest, ListWithoutCamerasSaysSo) {
  auto capture = Capture({"--list"});
  EXPECT_EQ(capture->Wait(), 0);
  EXPECT_EQ(capture->output(), "No camera is published.\n");
  EXPECT_EQ(capture->error(), "");
}

TEST_F(CaptureProcessTest, StatusReadsTheFixedChannel) {
  {
    // The fixture's channel is not open yet, so there is no block. That is an answer and not a
    // failure, hence exit status 0.
    auto capture = Capture({"--status"});
    EXPECT_EQ(capture->Wait(), 0);
    EXPECT_EQ(capture->output(),
              "No camera channel " + block_ + ": no host or camera has it open.\n");
  }
  channel_ = Channel::OpenOrCreate();
  ASSERT_TRUE(channel_.is_open());
  // A count of 77 cannot come from a fresh block, so finding it in the output shows that the child
  // read this one.
  StoreShared(channel_.header()->write_count, 77u);
  auto capture = Capture({"--status"});
  EXPECT_EQ(capture->Wait(), 0);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the output begins with this text.
  EXPECT_EQ(
      capture->output().rfind(
          "Camera channel " + block_ + " (" + platform::SharedMemoryPath(kChannelName) + ")\n", 0),
      0u)
      << capture->output();
  EXPECT_NE(capture->output().find("  frames written:   77\n"), std::string::npos)
      << capture->output();
}

TEST_F(CaptureProcessTest, BadOptionsAreNamedAndExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // Some rows use real options in the wrong company: --list beside another argument and --watch
  // without --status are both reported as unknown. The 23-digit number does not fit 64 bits and
  // has to be refused like a word, not wrapped to some smaller count.
  const Case kCases[] = {
      {{"--bogus"}, "zarn-capture: unknown option \"--bogus\""},
      {{"--list", "--status"}, "zarn-capture: unknown option \"--list\""},
      {{"status"}, "zarn-capture: unknown option \"status\""},
      {{"--camera"}, "zarn-capture: --camera needs a value"},
      {{"--watch"}, "zarn-capture: unknown option \"--watch\""},
      {{"--frames", "-3"},
       "zarn-capture: --frames takes a whole number (0: until Ctrl-C), not \"-3\""},
      {{"--frames", "ten"},
       "zarn-capture: --frames takes a whole number (0: until Ctrl-C), not \"ten\""},
      {{"--frames", "99999999999999999999999"},
       "zarn-capture: --frames takes a whole number (0: until Ctrl-C), not "
       "\"99999999999999999999999\""},
      {{"--fast", "--back-to-back"}, "zarn-capture: --back-to-back and --fast are alternatives"},
  };
  for (const Case& c : kCases) {
    auto capture = Capture(c.arguments);
    EXPECT_EQ(capture->Wait(), 2) << c.message;
    EXPECT_EQ(capture->error().rfind(c.message, 0), 0u) << capture->error();
    EXPECT_EQ(capture->output(), "");
  }
}

TEST_F(CaptureProcessTest, OutputThatCannotBeWrittenIsAFailure) {
  for (const char* command : {"--list", "--status", "--help"}) {
    // The shell is there for the redirection only. The argument after the script becomes $0, the
    // capture's path, and exec puts the capture in the shell's place, so the exit status and error
    // text are its own. Each write to /dev/full fails with "No space left on device".
    ChildProcess capture(
        "/bin/sh", {"-c", std::string("exec \"$0\" ") + command + " >/dev/full", ZARN_CAPTURE_PATH},
        {"XDG_RUNTIME_DIR=" + runtime_});
    EXPECT_EQ(capture.Wait(), 1) << command;
    EXPECT_EQ(capture.error(),
              "zarn-capture: cannot write to standard output: No space left on device\n")
        << command;
  }
}

// What a host killed by a signal leaves, a record without its lock and a block
// nobody holds, is removed by a capture that looks.
TEST_F(CaptureProcessTest, ListAndStatusRemoveWhatKilledHostsLeft) {
  const std::string block = platform::SharedMemoryPath(kChannelName);
  const std::string record = runtime_ + "/zarn-cameras/4242-1.camera";
  for (const char* command : {"--list", "--status"}) {
    SCOPED_TRACE(command);
    // create_directories returns false for a folder that is already there, as it can be in the
    // second round, so existence counts as success too.
    ASSERT_TRUE(std::filesystem::create_directories(runtime_ + "/zarn-cameras") ||
                std::filesystem::exists(runtime_ + "/zarn-cameras"));
    std::filesystem::permissions(runtime_ + "/zarn-cameras", std::filesystem::perms::owner_all);
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // child starts, and no lock is held on it.
    std::ofstream(record) << "source {7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}\npid 4242\nname Killed";
    { std::ofstream planted(block); }
    // The planted file is empty until now; growing it to the channel's size fills it with zeros.
    std::filesystem::resize_file(block, kChannelSize);
    std::filesystem::permissions(
        block, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto capture = Capture({command});
    EXPECT_EQ(capture->Wait(), 0);
    EXPECT_EQ(capture->output().find("Killed"), std::string::npos) << capture->output();
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(block));
  }
}

TEST_F(CaptureProcessTest, WatchShowsTheStatusEverySecondUntilCtrlC) {
  auto capture = Capture({"--status", "--watch"});
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // SIGINT is what Ctrl-C sends; the watch has to take it as a normal end and exit with 0.
  capture->Kill(SIGINT);
  EXPECT_EQ(capture->Wait(), 0);
  const std::string once = "\nNo camera channel " + block_ + ": no host or camera has it open.\n";
  const std::string& output = capture->output();
  // Only whole reports may be there: a remainder would mean one cut short by the signal or a
  // different text in between.
  ASSERT_EQ(output.size() % once.size(), 0u) << output;
  // One a second: three in 2.5 s, or two when the start was slow.
  EXPECT_GE(output.size() / once.size(), 2u) << output;
  for (std::size_t at = 0; at < output.size(); at += once.size()) {
    EXPECT_EQ(output.substr(at, once.size()), once);
  }
}

TEST_F(CaptureProcessTest, CapturingWithoutACameraSaysWhatToDo) {
  auto capture = Capture({"--frames", "5"});
  EXPECT_EQ(capture->Wait(), 1);
  EXPECT_EQ(capture->error(),
            "zarn-capture: No camera is published. Start zarn-camera-host first.\n");
}

}  // namespace
}  // namespace zarn::tools

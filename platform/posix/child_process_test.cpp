// Child processes on POSIX: each way of wiring a standard stream, the
// environment given, what the child starts with (no blocked or ignored
// SIGPIPE, whatever this process has), writes to a child that has gone, and
// how it ended.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

namespace zarn::platform {
namespace {

using std::chrono::seconds;

struct Finished {
  ChildExit exit;
  std::string error;
  std::string output;
};

// Runs `program` to its end, its input (when a pipe) given `input` and closed.
Finished RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options, const std::string& input = "") {
  std::string problem;
  auto child = ChildProcess::Start(program, arguments, options, &problem);
  if (!child) {
    ADD_FAILURE() << problem;
    return {};
  }
  Finished run;
  if (options.input == ChildStream::kPipe) {
    EXPECT_EQ(child->Write(input.data(), input.size()), PipeWrite::kWritten);
  }
  child->CloseInput();
  while (child->Read(&run.error, &run.output, seconds(10)) == PipeRead::kRead) {
  }
  run.exit = child->Wait();
  return run;
}

TEST(ChildProcessTest, EachStreamGoesWhereItIsWired) {
  int descriptor[2];
  ASSERT_EQ(pipe(descriptor), 0);
  struct Case {
    const char* label;
    ChildStream input, output;
    int output_descriptor;
    const char* expected_output;
    const char* expected_error;
  };
  const Case kCases[] = {
      {"piped", ChildStream::kPipe, ChildStream::kPipe, -1, "in\n", "err\n"},
      {"null input", ChildStream::kNull, ChildStream::kPipe, -1, "", "err\n"},
      {"output into error", ChildStream::kPipe, ChildStream::kErrorPipe, -1, "", "in\nerr\n"},
      {"output to a descriptor", ChildStream::kPipe, ChildStream::kDescriptor, descriptor[1], "",
       "err\n"},
  };
  for (const Case& c : kCases) {
    ChildOptions options;
    options.input = c.input;
    options.output = c.output;
    options.output_descriptor = c.output_descriptor;
    options.error = ChildStream::kPipe;
    const Finished run = RunToEnd("/bin/sh", {"-c", "cat; echo err >&2"}, options, "in\n");
    EXPECT_EQ(run.output, c.expected_output) << c.label;
    EXPECT_EQ(run.error, c.expected_error) << c.label;
    EXPECT_EQ(run.exit.status(), 0) << c.label;
  }
  close(descriptor[1]);
  char received[8] = {};
  EXPECT_EQ(read(descriptor[0], received, sizeof(received)), 3);
  EXPECT_STREQ(received, "in\n");
  close(descriptor[0]);
}

TEST(ChildProcessTest, GivenEnvironmentEntriesReplaceThoseOfTheSameName) {
  setenv("ZARN_CHILD_TEST_KEPT", "kept", 1);
  setenv("ZARN_CHILD_TEST_REPLACED", "old", 1);
  ChildOptions options;
  options.output = ChildStream::kPipe;
  options.environment = {"ZARN_CHILD_TEST_REPLACED=new", "ZARN_CHILD_TEST_ADDED=added"};
  const Finished run = RunToEnd("/bin/sh",
                                {"-c",
                                 "env | grep '^ZARN_CHILD_TEST_' | sort; "
                                 "env | grep -c '^ZARN_CHILD_TEST_REPLACED='"},
                                options);
  EXPECT_EQ(run.output,
            "ZARN_CHILD_TEST_ADDED=added\nZARN_CHILD_TEST_KEPT=kept\n"
            "ZARN_CHILD_TEST_REPLACED=new\n1\n");
  unsetenv("ZARN_CHILD_TEST_KEPT");
  unsetenv("ZARN_CHILD_TEST_REPLACED");
}

// The child's mask of blocked and ignored signals, from its /proc status.
TEST(ChildProcessTest, TheChildStartsWithNothingBlockedAndSigpipeAtItsDefault) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  sigaddset(&blocked, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  ChildOptions options;
  options.output = ChildStream::kPipe;
  const Finished run = RunToEnd("/bin/cat", {"/proc/self/status"}, options);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, previous);

  std::istringstream lines(run.output);
  std::string line;
  std::string masks;
  while (std::getline(lines, line)) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) masks += line + "\n";
  }
  ASSERT_NE(masks.find("SigBlk:"), std::string::npos) << run.output;
  EXPECT_NE(masks.find("SigBlk:\t0000000000000000\n"), std::string::npos) << masks;
  // SIGPIPE (13) is bit 12 of the ignored mask: its hex digit 4 of the last.
  const std::size_t ignored = masks.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  const unsigned long long mask = std::stoull(masks.substr(ignored + 8, 16), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << masks;
}

TEST(ChildProcessTest, WritingToAChildThatHasGoneIsAnAnswerNotASignal) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  ChildOptions options;
  options.input = ChildStream::kPipe;
  options.large_input = true;
  std::string problem;
  auto child = ChildProcess::Start("/bin/true", {}, options, &problem);
  ASSERT_NE(child, nullptr) << problem;
  // Its input stays open on our side while it ends.
  while (!child->Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string bytes(1 << 20, 'x');
  EXPECT_EQ(child->Write(bytes.data(), bytes.size()), PipeWrite::kReaderGone);
  std::signal(SIGPIPE, previous);
}

TEST(ChildProcessTest, AnExitIsItsCodeOrTheSignalThatEndedIt) {
  ChildOptions options;
  EXPECT_EQ(RunToEnd("/bin/sh", {"-c", "exit 7"}, options).exit.code, 7);

  options.input = ChildStream::kPipe;
  std::string problem;
  auto child = ChildProcess::Start("/bin/cat", {}, options, &problem);
  ASSERT_NE(child, nullptr) << problem;
  EXPECT_FALSE(child->Poll().has_value()) << "cat waits for its input";
  child->Signal(SIGTERM);
  const ChildExit exit = child->Wait();
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_EQ(exit.status(), 128 + SIGTERM);
  EXPECT_EQ(child->Wait().status(), 128 + SIGTERM) << "the same answer again";
}

TEST(ChildProcessTest, AProgramThatCannotStartIsNamedInTheError) {
  std::string problem;
  EXPECT_EQ(ChildProcess::Start("/no/such/program", {}, ChildOptions{}, &problem), nullptr);
  EXPECT_EQ(problem.rfind("cannot start /no/such/program: ", 0), 0u) << problem;
}

// Reaps `pid` (a child of ours) within a bound; its wait status, or -1.
int ReapWithin(pid_t pid, seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// An intermediate process starts `sleep` with end_with_parent and is then
// killed: the sleeper, given to us as its subreaper, must end by SIGTERM.
TEST(ChildProcessTest, AChildStartedToEndWithItsParentEndsWhenTheParentIsKilled) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t intermediate = fork();
  ASSERT_GE(intermediate, 0);
  if (intermediate == 0) {
    ChildOptions options;
    options.end_with_parent = true;
    std::string problem;
    auto child = ChildProcess::Start("/bin/sleep", {"60"}, options, &problem);
    const pid_t pid = child ? child->pid() : -1;
    if (write(told[1], &pid, sizeof(pid)) != sizeof(pid)) _exit(1);
    pause();
    _exit(0);
  }
  close(told[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(read(told[0], &sleeper, sizeof(sleeper)), static_cast<ssize_t>(sizeof(sleeper)));
  close(told[0]);
  ASSERT_GT(sleeper, 0);
  kill(intermediate, SIGKILL);
  waitpid(intermediate, nullptr, 0);
  const int status = ReapWithin(sleeper, seconds(20));
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_NE(status, -1) << "the sleeper outlived its parent";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A fork without exec (as Python's multiprocessing makes) must not keep the
// child's input open: cat sees the end of its input once we close ours,
// while the fork still lives.
// As a shell pipe: one child's output is another child's input pipe, which the
// fork handler closes in every new child; the child given it gets it all the same.
TEST(ChildProcessTest, AChildCanBeGivenAnotherChildsPipe) {
  ChildOptions reader_options;
  reader_options.input = ChildStream::kPipe;
  reader_options.output = ChildStream::kPipe;
  std::string problem;
  auto reader = ChildProcess::Start("/bin/cat", {}, reader_options, &problem);
  ASSERT_NE(reader, nullptr) << problem;
  ChildOptions writer_options;
  writer_options.output = ChildStream::kDescriptor;
  writer_options.output_descriptor = reader->input_descriptor();
  auto writer = ChildProcess::Start("/bin/echo", {"through"}, writer_options, &problem);
  ASSERT_NE(writer, nullptr) << problem;
  reader->CloseInput();
  EXPECT_EQ(writer->Wait().status(), 0);
  std::string output;
  while (reader->Read(nullptr, &output, seconds(20)) == PipeRead::kRead) {
  }
  EXPECT_EQ(output, "through\n");
  EXPECT_EQ(reader->Wait().status(), 0);
}

TEST(ChildProcessTest, AForkOfThisProcessDoesNotHoldTheChildsPipes) {
  ChildOptions options;
  options.input = ChildStream::kPipe;
  options.output = ChildStream::kPipe;
  std::string problem;
  auto child = ChildProcess::Start("/bin/cat", {}, options, &problem);
  ASSERT_NE(child, nullptr) << problem;
  const pid_t fork_pid = fork();
  ASSERT_GE(fork_pid, 0);
  if (fork_pid == 0) {
    // The fork's copy is closed: it can neither write nor signal.
    const bool closed =
        child->input_descriptor() < 0 && child->Write("x", 1) == PipeWrite::kReaderGone;
    child->Kill();
    if (!closed) _exit(1);
    sleep(60);
    _exit(0);
  }
  child->CloseInput();
  std::string output;
  PipeRead read;
  while ((read = child->Read(nullptr, &output, seconds(20))) == PipeRead::kRead) {
  }
  EXPECT_EQ(read, PipeRead::kEnd) << "cat still waits for its input: the fork holds it";
  const ChildExit exit = read == PipeRead::kEnd ? child->Wait() : ChildExit{};
  kill(fork_pid, SIGKILL);
  int fork_status = 0;
  waitpid(fork_pid, &fork_status, 0);
  EXPECT_EQ(exit.status(), 0) << "cat ended by its input's end, not killed by the fork";
  EXPECT_TRUE(WIFSIGNALED(fork_status)) << "the fork found its copy open";
}

}  // namespace
}  // namespace zarn::platform

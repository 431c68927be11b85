#include "tests/support/child_process.h"

#include <csignal>
#include <stdexcept>

namespace zarn::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, bool capture_output) {
  // A test that writes to a child's pipes itself must not die of SIGPIPE when
  // the child exits early.
  std::signal(SIGPIPE, SIG_IGN);
  platform::ChildOptions options;
  options.input = platform::ChildStream::kPipe;
  options.error = platform::ChildStream::kPipe;
  if (capture_output) options.output = platform::ChildStream::kPipe;
  options.environment = environment;
  std::string error;
  child_ = platform::ChildProcess::Start(program, arguments, options, &error);
  if (!child_) throw std::runtime_error(error);
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::Write(const void* data, std::size_t size) {
  return child_->Write(data, size) == platform::PipeWrite::kWritten;
}

void ChildProcess::CloseInput() { child_->CloseInput(); }

bool ChildProcess::ReadSome(std::chrono::milliseconds timeout) {
  return child_->Read(&error_, &output_, timeout) != platform::PipeRead::kEnd;
}

bool ChildProcess::EndsWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!child_->Poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    child_->Read(&error_, &output_, std::chrono::milliseconds(20));
  }
  return true;
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (error_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const platform::PipeRead read = child_->Read(&error_, &output_, std::chrono::milliseconds(50));
    // Nothing more will come once the pipes end, or once the child has ended
    // and said nothing for a while (a child of it may hold them).
    if (read == platform::PipeRead::kEnd ||
        (read == platform::PipeRead::kTimeout && child_->Poll())) {
      return error_.find(text) != std::string::npos;
    }
  }
  return true;
}

int ChildProcess::Wait() {
  child_->CloseInput();
  // Both pipes to their end while waiting, so a chatty child cannot block on
  // them; a child that keeps them open without a word for long is waited for
  // as it is.
  while (child_->Read(&error_, &output_, std::chrono::seconds(30)) == platform::PipeRead::kRead) {
  }
  return child_->Wait().status();
}

void ChildProcess::Kill(int signal_number) { child_->Signal(signal_number); }

}  // namespace zarn::testing

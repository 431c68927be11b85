#include "producer/host_process.h"

namespace zarn::producer {

std::unique_ptr<HostProcess> HostProcess::Start(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                std::string* error) {
  platform::ChildOptions options;
  options.input = platform::ChildStream::kPipe;
  options.large_input = true;
  options.error = platform::ChildStream::kPipe;
  // A host whose application was killed would otherwise publish on, fed by nobody.
  options.end_with_parent = true;
  // Its output joins its messages: a host given a mode writes none, and on
  // Windows a console program without a console has nowhere else to write.
  options.output = platform::ChildStream::kErrorPipe;
  std::unique_ptr<platform::ChildProcess> child =
      platform::ChildProcess::Start(program, arguments, options, error);
  if (!child) return nullptr;
  return std::unique_ptr<HostProcess>(new HostProcess(std::move(child)));
}

// Watched from the moment it runs, so that no word of its start is missed.
HostProcess::HostProcess(std::unique_ptr<platform::ChildProcess> child)
    : child_(std::move(child)), started_(child_->pid()) {}

HostProcess::~HostProcess() { child_->Wait(); }

platform::PipeRead HostProcess::ReadError(std::string* into, std::chrono::milliseconds timeout) {
  return child_->Read(into, nullptr, timeout);
}

platform::PipeWrite HostProcess::Write(const void* bytes, std::size_t size) {
  return child_->Write(bytes, size);
}

void HostProcess::CloseInput() { child_->CloseInput(); }

void HostProcess::Kill() { child_->Kill(); }

void HostProcess::Terminate() { child_->AskToStop(); }

std::optional<HostExit> HostProcess::Poll() { return child_->Poll(); }

HostExit HostProcess::Wait() { return child_->Wait(); }

}  // namespace zarn::producer

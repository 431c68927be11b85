// A Windows child: CreateProcessW with no console window, and only the two
// pipe ends it needs inherited (a handle list, so that pipes another thread is
// making at the same time do not leak into it). Anonymous pipes have no waits
// with a timeout: the error pipe is polled. What the producer's host needs is
// all there is: input and error as pipes, output into the error pipe.
#include "platform/child_process.h"

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/wide_text.h"

namespace zarn::platform {
namespace {

// A large input pipe: room for a whole 4K NV12 frame and its header, so the
// child reads a frame in few calls. The system treats the size as a hint.
constexpr DWORD kLargeInputPipeSize = 16 * 1024 * 1024;

// One argument quoted so that the C runtime's parsing gives it back whole:
// backslashes double only before a quote.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* put() {
    Reset();
    return &handle_;
  }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

class WindowsChildProcess : public ChildProcess {
 public:
  WindowsChildProcess(HANDLE process, HANDLE input, HANDLE error)
      : process_(process), input_(input), error_(error) {}
  ~WindowsChildProcess() override {
    if (!exit_) {
      Kill();
      Wait();
    }
  }

  int pid() const override { return static_cast<int>(GetProcessId(process_.get())); }
  int input_descriptor() const override { return -1; }

  PipeRead Read(std::string* into, std::string*, std::chrono::milliseconds timeout) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(error_.get(), nullptr, 0, nullptr, &available, nullptr)) {
        return PipeRead::kEnd;  // the child has closed its end
      }
      if (available > 0) {
        char buffer[4096];
        DWORD count = 0;
        if (!ReadFile(error_.get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer),
                      &count, nullptr) ||
            count == 0) {
          return PipeRead::kEnd;
        }
        if (into != nullptr) into->append(buffer, count);
        return PipeRead::kRead;
      }
      if (GetTickCount64() >= deadline) return PipeRead::kTimeout;
      Sleep(2);
    }
  }

  PipeWrite Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (input_.get() == nullptr) return PipeWrite::kReaderGone;
    while (size > 0) {
      const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(input_.get(), bytes, chunk, &written, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? PipeWrite::kReaderGone
                                                                    : PipeWrite::kFailed;
      }
      bytes += written;
      size -= written;
    }
    return PipeWrite::kWritten;
  }

  void CloseInput() override { input_.Reset(); }

  // Windows has no signals: any is taken as Kill.
  void Signal(int) override { Kill(); }

  void AskToStop() override { Kill(); }

  void Kill() override {
    if (!exit_) TerminateProcess(process_.get(), 1);
  }

  std::chrono::nanoseconds CpuTime() const override { return {}; }

  std::optional<ChildExit> Poll() override {
    if (!exit_ && WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) Collect();
    return exit_;
  }

  ChildExit Wait() override {
    CloseInput();
    if (!exit_ && WaitForSingleObject(process_.get(), INFINITE) == WAIT_OBJECT_0) Collect();
    return exit_.value_or(ChildExit{});
  }

 private:
  void Collect() {
    ChildExit result;
    DWORD code = 0;
    if (GetExitCodeProcess(process_.get(), &code)) result.code = static_cast<int>(code);
    exit_ = result;
  }

  Handle process_;
  Handle input_;
  Handle error_;
  std::optional<ChildExit> exit_;
};

std::string SystemError(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildOptions& options, std::string* error) {
  if (options.input != ChildStream::kPipe || options.error != ChildStream::kPipe ||
      options.output != ChildStream::kErrorPipe || !options.environment.empty()) {
    *error = "cannot start " + program +
             ": on Windows a child has pipes for its input and error, with output into the error "
             "pipe, and this process's environment";
    return nullptr;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input_read, input_write, error_read, error_write;
  if (!CreatePipe(input_read.put(), input_write.put(), &inheritable,
                  options.large_input ? kLargeInputPipeSize : 0) ||
      !CreatePipe(error_read.put(), error_write.put(), &inheritable, 0) ||
      !SetHandleInformation(input_write.get(), HANDLE_FLAG_INHERIT, 0) ||
      !SetHandleInformation(error_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    *error = SystemError(("cannot make a pipe for " + program).c_str());
    return nullptr;
  }

  HANDLE inherited[] = {input_read.get(), error_write.get()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint8_t> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    *error = SystemError(("cannot prepare the start of " + program).c_str());
    return nullptr;
  }
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof(inherited), nullptr, nullptr);

  const std::wstring path = Utf8ToWide(program);
  std::wstring command = Quoted(path);
  for (const std::string& argument : arguments) command += L" " + Quoted(Utf8ToWide(argument));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input_read.get();
  startup.StartupInfo.hStdOutput = error_write.get();
  startup.StartupInfo.hStdError = error_write.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  const bool created =
      listed && CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                               &startup.StartupInfo, &process);
  const std::string failure =
      created ? std::string() : SystemError(("cannot start " + program).c_str());
  DeleteProcThreadAttributeList(list);
  if (!created) {
    *error = failure;
    return nullptr;
  }
  CloseHandle(process.hThread);
  // Our copies of the child's ends go, so that its exit ends the pipes.
  return std::make_unique<WindowsChildProcess>(process.hProcess, input_write.Release(),
                                               error_read.Release());
}

}  // namespace zarn::platform

// zarn-camera-host (or another program) run from a Windows test under Wine:
// started with arguments and a pipe on its standard input, standard output
// and error in a file, fed packets and waited for.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/frame_packet.h"
#include "tests/windows/camera_double_log.h"

namespace zarn::testing {

// The program the environment variable names, as Wine sees it: CTest gives
// its Unix path, and Wine maps the Unix root to drive Z:.
inline std::wstring ProgramPath(const wchar_t* variable) {
  wchar_t unix_path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(variable, unix_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(unix_path, length);
  if (path.starts_with(L"/")) path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// The host program, named by ZARN_HOST_PROGRAM.
inline std::wstring HostPath() { return ProgramPath(L"ZARN_HOST_PROGRAM"); }

inline std::vector<std::uint8_t> Packet(const zarn::FramePacketHeader& header,
                                        const std::vector<std::uint8_t>& payload = {}) {
  std::vector<std::uint8_t> bytes(sizeof(header) + payload.size());
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (!payload.empty()) std::memcpy(bytes.data() + sizeof(header), payload.data(), payload.size());
  return bytes;
}

// One run of the host: started with arguments, fed through a pipe, waited for.
class HostProcess {
 public:
  // `creation_flags` as CreateProcessW takes them (CREATE_NEW_CONSOLE: a
  // console window of its own, as a program started from the Start menu has).
  explicit HostProcess(const std::vector<std::wstring>& arguments,
                       const std::wstring& program = HostPath(), DWORD creation_flags = 0) {
    error_path_ = UnusedTemporaryPath();
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr;
    if (!CreatePipe(&input_read, &input_, &inheritable, 0)) return;
    // Only the child's end is inherited.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    HANDLE error = CreateFileW(error_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring command = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = error;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    if (error != INVALID_HANDLE_VALUE &&
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, creation_flags, nullptr,
                       nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
    CloseHandle(input_read);
    if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
  }
  ~HostProcess() {
    CloseInput();
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
    DeleteFileW(error_path_.c_str());
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return process_ != nullptr; }

  int pid() const { return static_cast<int>(GetProcessId(process_)); }

  bool Write(const std::vector<std::uint8_t>& bytes) {
    DWORD written = 0;
    return input_ != nullptr &&
           WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

  void CloseInput() {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }

  // Closes standard input and waits for the exit; its code, or -1.
  int Finish() {
    CloseInput();
    if (process_ == nullptr || WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
  }

  // What the host wrote to standard error, as bytes.
  std::string ErrorOutput() const { return ReadBytes(error_path_); }

  bool Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

  // Ends the host at once, as a crash would, and waits until it has gone.
  void Kill() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, INFINITE);
  }

  // Whether the host exits by itself, with its input still open, in time.
  bool ExitsWithin(DWORD milliseconds) const {
    return process_ != nullptr && WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  std::wstring error_path_;
};
}  // namespace zarn::testing

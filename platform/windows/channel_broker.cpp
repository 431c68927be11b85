// The channel service's side (channel_broker.h): the pipe, who is at the
// other end, and the service's life under the service control manager.
#include "platform/windows/channel_broker.h"

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/windows/block_keeper.h"
#include "platform/windows/object_security.h"
#include "platform/windows/pipe_transfer.h"
#include "platform/windows/service_shared_memory.h"
// After windows.h, which it builds on.
#include <sddl.h>

namespace zarn::platform {
namespace {

// Who may connect: any signed-in user on this machine, to read and write,
// but not make pipe instances of their own under the name (no
// FILE_CREATE_PIPE_INSTANCE); the service itself in full.
constexpr wchar_t kPipeSecurity[] = L"D:P(A;;GA;;;SY)(A;;GA;;;LS)(A;;0x12019B;;;AU)";

constexpr wchar_t kAnonymous[] = L"S-1-5-7";

// Who is at the other end of the pipe, from the client's own token; empty
// when it cannot be told or it is nobody in particular.
std::wstring ClientUser(HANDLE pipe) {
  if (!ImpersonateNamedPipeClient(pipe)) return {};
  HANDLE token = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  // Never go on as the client.
  if (!RevertToSelf()) std::abort();
  if (!opened) return {};
  std::wstring user = TokenUserSid(token);
  CloseHandle(token);
  return user == kAnonymous ? std::wstring() : user;
}

// One client from its request to its end of the pipe closing.
void ServeClient(const std::shared_ptr<BlockKeeper>& keeper, HANDLE pipe) {
  std::uint8_t request = 0;
  // The client's token can be had only once it has written; one that says
  // nothing in time is let go of.
  if (Transfer(pipe, &request, /*write=*/false, kPipeAnswerTimeout)) {
    const std::wstring user = ClientUser(pipe);
    const bool made = !user.empty() && keeper->Take(user);
    std::uint8_t answer = made ? kBlockMade : kBlockRefused;
    const bool told = Transfer(pipe, &answer, /*write=*/true);
    // Held until the client's end closes: anything more it writes is ignored.
    while (made && told && Transfer(pipe, &request, /*write=*/false)) {
    }
    if (made) keeper->Give();
  }
  CloseHandle(pipe);
}

// Waits for a client on a new instance of the pipe; the connected instance,
// or null when `stop` was set first or no instance could be made (*failed).
HANDLE AcceptClient(const std::wstring& pipe_name, SECURITY_ATTRIBUTES* security, bool first,
                    HANDLE stop, bool* failed) {
  *failed = false;
  const DWORD mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 16, 16, 0, security);
  if (pipe == INVALID_HANDLE_VALUE) {
    *failed = true;
    return nullptr;
  }
  Overlapped call;
  bool connected = false;
  if (call.ready()) {
    if (ConnectNamedPipe(pipe, call.get()) || GetLastError() == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      const HANDLE waits[] = {call.event(), stop};
      DWORD done = 0;
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        connected = GetOverlappedResult(pipe, call.get(), &done, FALSE);
      } else {
        CancelIoEx(pipe, call.get());
        GetOverlappedResult(pipe, call.get(), &done, TRUE);
      }
    }
  }
  if (!connected) {
    CloseHandle(pipe);
    return nullptr;
  }
  return pipe;
}

// The running service's state, for its control handler.
struct ServiceState {
  SERVICE_STATUS_HANDLE status = nullptr;
  HANDLE stop = nullptr;
  const wchar_t* name = nullptr;
  std::uint32_t size = 0;
};
ServiceState service_state;

// As the installer registers it.
constexpr wchar_t kServiceName[] = L"ZarnChannel";

void ReportStatus(DWORD state, DWORD exit_code = NO_ERROR) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code;
  SetServiceStatus(service_state.status, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  }
  ReportStatus(SERVICE_STOP_PENDING);
  SetEvent(service_state.stop);
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
  service_state.status = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
  if (service_state.status == nullptr) return;
  ReportStatus(SERVICE_RUNNING);
  const bool served = ServeChannelBlock(service_state.name, service_state.size, service_state.stop);
  ReportStatus(SERVICE_STOPPED, served ? NO_ERROR : ERROR_PIPE_BUSY);
}

BOOL WINAPI ConsoleControl(DWORD /*event*/) {
  SetEvent(service_state.stop);
  return TRUE;
}

}  // namespace

bool ServeChannelBlock(const wchar_t* name, std::uint32_t size, HANDLE stop) {
  const std::wstring pipe_name = BrokerPipeName(name);
  const std::wstring global_name = ServiceSharedMemoryName(name);
  if (pipe_name.empty() || global_name.empty()) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const SecurityDescriptor owned(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  // Shared with the connections' threads, which may outlive this call until
  // their clients go.
  const auto keeper = std::make_shared<BlockKeeper>(global_name, size);
  for (bool first = true;; first = false) {
    bool failed = false;
    HANDLE client = AcceptClient(pipe_name, &security, first, stop, &failed);
    // The first instance failing means another server has the name.
    if (failed) return !first;
    if (client == nullptr) {
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return true;
      continue;
    }
    std::thread(ServeClient, keeper, client).detach();
  }
}

int RunChannelService(const wchar_t* name, std::uint32_t size, bool console) {
  service_state.name = name;
  service_state.size = size;
  service_state.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (service_state.stop == nullptr) return 1;
  wchar_t service_name[std::size(kServiceName)];
  std::wcscpy(service_name, kServiceName);
  const SERVICE_TABLE_ENTRYW services[] = {{service_name, ServiceMain}, {nullptr, nullptr}};
  // Asking costs Wine ten seconds when no service control manager started us.
  if (!console) {
    if (StartServiceCtrlDispatcherW(services)) return 0;
    if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return 1;
  }
  // Started from a console, not by the service control manager.
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
  return ServeChannelBlock(name, size, service_state.stop) ? 0 : 1;
}

}  // namespace zarn::platform

// The host's side of the channel service (channel_broker.h): asking it for
// the block over its pipe. Apart from the service's side, which only the
// service's program links.
#include "platform/windows/channel_broker.h"

#include <string_view>

#include "platform/windows/held_with_block.h"
#include "platform/windows/object_security.h"
#include "platform/windows/pipe_transfer.h"
#include "platform/windows/service_shared_memory.h"

namespace zarn::platform {

std::wstring BrokerPipeName(const wchar_t* name) {
  const std::wstring_view view(name);
  for (const wchar_t* prefix_text : {L"Local\\", L"Global\\"}) {
    const std::wstring_view prefix(prefix_text);
    if (view.starts_with(prefix) && view.size() > prefix.size()) {
      return L"\\\\.\\pipe\\" + std::wstring(view.substr(prefix.size()));
    }
  }
  return {};
}

SharedMemoryHandle RequestServiceSharedMemory(const wchar_t* name, std::uint32_t /*size*/) {
  const std::wstring pipe = BrokerPipeName(name);
  const std::wstring global = ServiceSharedMemoryName(name);
  if (pipe.empty() || global.empty()) return nullptr;
  // Identification only: the service may tell who asks, not act as them.
  constexpr DWORD kIdentifyOnly =
      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  HANDLE request = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, kIdentifyOnly, nullptr);
  // Every instance busy: the service makes the next one at once.
  if (request == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(pipe.c_str(), 2000)) {
    request = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          kIdentifyOnly, nullptr);
  }
  if (request == INVALID_HANDLE_VALUE) return nullptr;
  std::uint8_t ask = 1, answer = kBlockRefused;
  HANDLE block = nullptr;
  if (Transfer(request, &ask, /*write=*/true, kPipeAnswerTimeout) &&
      Transfer(request, &answer, /*write=*/false, kPipeAnswerTimeout) && answer == kBlockMade) {
    block = OpenFileMappingW(kMappingAccess, FALSE, global.c_str());
  }
  if (block == nullptr) {
    CloseHandle(request);
    return nullptr;
  }
  // The service holds the block while this end of the pipe is open.
  HoldWithBlock(block, request);
  return SharedMemoryHandle(block);
}

}  // namespace zarn::platform

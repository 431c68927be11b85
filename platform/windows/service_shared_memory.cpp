// Blocks the camera service sees, on Windows: file mappings in the global
// namespace ("Global\<name>" for "Local\<name>"), since the service's
// processes run in session 0 and look for names there.
//
// A global block is its creator's user's alone, as every block here is
// (object_security.h): the system, LOCAL SERVICE (the camera service's
// account) and that user may map it for reading and writing, nobody else,
// and its medium label lets a standard user's host write it. Creating a
// global object from a user's session takes SeCreateGlobalPrivilege, which an
// elevated administrator holds but may not have enabled; it is enabled just
// for the creation. Opening an existing one takes only what its descriptor
// grants, so every open here asks for reading and writing, not full access.
#include "platform/windows/service_shared_memory.h"

#include <memory>
#include <string>
#include <string_view>

#include "platform/channel_locator.h"
#include "platform/platform.h"
#include "platform/shared_memory.h"
#include "platform/windows/channel_broker.h"
#include "platform/windows/object_security.h"

namespace zarn::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

// "Local\<name>" -> "Global\<name>"; empty for any other name.
std::wstring GlobalName(const wchar_t* name) {
  constexpr std::wstring_view kLocal = L"Local\\";
  const std::wstring_view view(name);
  if (!view.starts_with(kLocal) || view.size() == kLocal.size()) return {};
  return L"Global\\" + std::wstring(view.substr(kLocal.size()));
}

// Enables a privilege in the process token while in scope, when the token
// holds it, and puts back what it changed. Without the privilege nothing
// changes and the call that needs it fails on its own.
class ScopedPrivilege {
 public:
  explicit ScopedPrivilege(const wchar_t* name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
      return;
    }
    token_.reset(raw);
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) return;
    DWORD size = 0;
    // Succeeds also when the token lacks the privilege; then it changes
    // nothing and the previous state lists nothing.
    if (!AdjustTokenPrivileges(token_.get(), FALSE, &wanted, sizeof(previous_), &previous_,
                               &size)) {
      previous_.PrivilegeCount = 0;
    }
  }
  ~ScopedPrivilege() {
    if (previous_.PrivilegeCount != 0) {
      AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
    }
  }
  ScopedPrivilege(const ScopedPrivilege&) = delete;
  ScopedPrivilege& operator=(const ScopedPrivilege&) = delete;

 private:
  ScopedHandle token_;
  TOKEN_PRIVILEGES previous_{};
};

}  // namespace

SharedMemoryHandle OpenServiceSharedMemory(const wchar_t* name, std::uint32_t /*size*/) {
  const std::wstring global = GlobalName(name);
  if (global.empty()) return nullptr;
  return SharedMemoryHandle(OpenFileMappingW(kMappingAccess, FALSE, global.c_str()));
}

SharedMemoryHandle CreateServiceSharedMemory(const wchar_t* name, std::uint32_t size) {
  const std::wstring global = GlobalName(name);
  if (global.empty()) return nullptr;
  {
    const ScopedPrivilege privilege(L"SeCreateGlobalPrivilege");
    if (HANDLE block = OpenOrCreateUserMapping(global.c_str(), size)) {
      return SharedMemoryHandle(block);
    }
  }
  return RequestServiceSharedMemory(name, size);
}

std::wstring ServiceSharedMemoryName(const wchar_t* name) { return GlobalName(name); }

// The producer's places, in the order it tries them: the first block there
// that this process may read tells what is wrong with it. Windows gives no
// error code worth showing by then: the calls that failed were several.
std::wstring SharedMemoryProblem(const wchar_t* name, std::uint32_t size) {
  for (const ChannelPlace& place : LocateChannel(ChannelUse::kProducer, name)) {
    const std::wstring& candidate = place.block;
    const ScopedHandle block(OpenFileMappingW(FILE_MAP_READ, FALSE, candidate.c_str()));
    if (!block) continue;
    void* view = MapViewOfFile(block.get(), FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return candidate + L" cannot be mapped";
    MEMORY_BASIC_INFORMATION region{};
    const SIZE_T mapped = VirtualQuery(view, &region, sizeof(region)) != 0 ? region.RegionSize : 0;
    UnmapViewOfFile(view);
    if (mapped < size) {
      return candidate + L" has " + std::to_wstring(mapped) + L" bytes, not " +
             std::to_wstring(size) + L" bytes, and is in use";
    }
    return candidate + L" cannot be opened for writing";
  }
  return std::wstring(name) + L" cannot be created";
}

}  // namespace zarn::platform

// Blocks the camera service sees, on Windows: file mappings in the global
// namespace ("Global\<name>" for "Local\<name>"), since the service's
// processes run in session 0 and look for names there.
//
// A global block gets an explicit security descriptor that lets the system,
// LOCAL SERVICE (the camera service's account), interactive users (a host in
// any user's session, when the camera service made the block) and the
// creating user map it for reading and writing, and nobody else. Creating a
// global object from a user's session takes SeCreateGlobalPrivilege, which an
// elevated administrator holds but may not have enabled; it is enabled just
// for the creation. Opening an existing one takes only what its descriptor
// grants, so every open here asks for reading and writing, not full access.
#include "platform/service_shared_memory.h"

#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/shared_memory.h"
// After windows.h, which they build on.
#include <sddl.h>

namespace zarn::platform {
namespace {

// What each of the three may do, and all that any open here asks for.
constexpr DWORD kServiceAccess = FILE_MAP_READ | FILE_MAP_WRITE;

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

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

// This process's user as a string SID ("S-1-5-21-..."); empty on failure.
std::wstring UserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return {};
  }
  const LocalMemory<wchar_t> owned(text);
  return text;
}

// A protected DACL (nothing inherited) with one allow entry each for SYSTEM,
// LOCAL SERVICE, interactive users and this process's user; null on failure.
LocalMemory<void> ServiceOnlySecurity() {
  const std::wstring user = UserSid();
  if (user.empty()) return nullptr;
  wchar_t access[16];
  std::swprintf(access, std::size(access), L"0x%lX", kServiceAccess);
  const std::wstring sddl = std::wstring(L"D:P(A;;") + access + L";;;SY)(A;;" + access +
                            L";;;LS)(A;;" + access + L";;;IU)(A;;" + access + L";;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return LocalMemory<void>(descriptor);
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
  return SharedMemoryHandle(OpenFileMappingW(kServiceAccess, FALSE, global.c_str()));
}

SharedMemoryHandle CreateServiceSharedMemory(const wchar_t* name, std::uint32_t size) {
  if (SharedMemoryHandle existing = OpenServiceSharedMemory(name, size)) return existing;
  const std::wstring global = GlobalName(name);
  const LocalMemory<void> descriptor = ServiceOnlySecurity();
  if (global.empty() || !descriptor) return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  const ScopedPrivilege privilege(L"SeCreateGlobalPrivilege");
  return SharedMemoryHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                               size, global.c_str()));
}

std::wstring ServiceSharedMemoryName(const wchar_t* name) { return GlobalName(name); }

// Only whether the name is taken matters: a block there that denies this
// process fails the open with another error than a missing one.
bool ServiceSharedMemoryMissing(const wchar_t* name) {
  const std::wstring global = GlobalName(name);
  if (global.empty()) return false;
  const ScopedHandle found(OpenFileMappingW(FILE_MAP_READ, FALSE, global.c_str()));
  return !found && GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool ServiceSeesSessionSharedMemory() { return false; }

// The producer's two names, in the order it tries them: the first block there
// that this process may read tells what is wrong with it. Windows gives no
// error code worth showing by then: the calls that failed were several.
std::wstring SharedMemoryProblem(const wchar_t* name, std::uint32_t size) {
  for (const std::wstring& candidate : {GlobalName(name), std::wstring(name)}) {
    if (candidate.empty()) continue;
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

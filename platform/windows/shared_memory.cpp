// Named shared memory on Windows: a paging-file backed file mapping in the
// session's namespace. Windows itself keeps the block while any handle or view
// is open; only mapping checks the block's size, which Windows does not.
#include "platform/shared_memory.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zarn::platform {

SharedMemoryHandle OpenSharedMemory(const wchar_t* name, std::uint32_t /*size*/) {
  return SharedMemoryHandle(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name));
}

// Opens the existing block when there is one, as CreateFileMappingW does.
SharedMemoryHandle CreateSharedMemory(const wchar_t* name, std::uint32_t size) {
  return SharedMemoryHandle(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
}

// Reading and writing is what full access means for a view, and all that a
// block open to the camera service grants (service_shared_memory.cpp).
void* MapSharedMemory(SharedMemoryHandle handle, std::uint32_t size) {
  void* view = MapViewOfFile(handle.value(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) return nullptr;
  // Anyone may have made the block, at any size; a view shorter than the
  // caller's block would fault where the caller reads or writes past its end.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(view, &region, sizeof(region)) == 0 || region.RegionSize < size) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  return view;
}

void UnmapSharedMemory(void* view, std::uint32_t /*size*/) { UnmapViewOfFile(view); }

bool SharedMemoryIntact(SharedMemoryHandle /*handle*/, std::uint32_t /*size*/) { return true; }

// A mapped section keeps its size: nothing to guard against.
bool UseViewsGuarded(void (*read)(void* context), void* context) {
  read(context);
  return true;
}

namespace {

// A claim this process holds: its event, and the record naming this process.
struct Claim {
  HANDLE event = nullptr;
  HANDLE record = nullptr;
  volatile LONG* claimant = nullptr;
};

// The claims this process holds, by the handle of the block each is for.
std::mutex claims_mutex;
std::map<HANDLE, Claim>& Claims() {
  static std::map<HANDLE, Claim> claims;
  return claims;
}

void Release(const Claim& claim) {
  if (claim.claimant != nullptr) UnmapViewOfFile(const_cast<LONG*>(claim.claimant));
  if (claim.record != nullptr) CloseHandle(claim.record);
  CloseHandle(claim.event);
}

}  // namespace

void CloseSharedMemory(SharedMemoryHandle handle) {
  std::optional<Claim> claim;
  {
    std::lock_guard lock(claims_mutex);
    if (const auto it = Claims().find(handle.value()); it != Claims().end()) {
      claim = it->second;
      Claims().erase(it);
    }
  }
  // The claim ends with the block's handle, not only with the process: an
  // application that closes its camera lets the next producer in.
  if (claim) Release(*claim);
  CloseHandle(handle.value());
}

// A named event beside the block, which exists while its claimant holds it
// open: from the claim until the block's handle is closed or the process
// ends, whichever thread claimed. A probe holds another handle only for a
// moment. An event names no owner, so the claimant writes its process ID
// into a small named block of its own beside it.
bool ClaimSoleWriter(SharedMemoryHandle handle, const wchar_t* name, int* holder_pid) {
  *holder_pid = 0;
  const std::wstring claim_name = std::wstring(name) + L".Writer";
  SetLastError(ERROR_SUCCESS);
  HANDLE claim = CreateEventW(nullptr, TRUE, FALSE, claim_name.c_str());
  if (claim == nullptr) return true;  // nothing to tell by: say nothing
  const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
  HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                     (claim_name + L".Process").c_str());
  auto* claimant = record == nullptr ? nullptr
                                     : static_cast<volatile LONG*>(MapViewOfFile(
                                           record, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!taken) {
    // Without the record the claim holds all the same, only nameless.
    if (claimant != nullptr) {
      InterlockedExchange(claimant, static_cast<LONG>(GetCurrentProcessId()));
    }
    std::lock_guard lock(claims_mutex);
    Claims()[handle.value()] = {claim, record, claimant};
    return true;
  }
  // The claimant names itself just after claiming: give it that moment.
  for (int attempt = 0; claimant != nullptr && attempt < 100 && *holder_pid == 0; ++attempt) {
    if (attempt > 0) Sleep(10);
    *holder_pid = static_cast<int>(InterlockedCompareExchange(claimant, 0, 0));
  }
  Release({claim, record, claimant});
  return false;
}

}  // namespace zarn::platform

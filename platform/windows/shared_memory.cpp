// Named shared memory on Windows: a paging-file backed file mapping in the
// session's namespace. Windows itself keeps the block while any handle or view
// is open; only mapping checks the block's size, which Windows does not. Each
// block and claim made here is its user's alone, with a medium label
// (object_security.h), so every open asks for reading and writing only.
#include "platform/shared_memory.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/windows/held_with_block.h"
#include "platform/windows/object_security.h"

namespace zarn::platform {

SharedMemoryHandle OpenSharedMemory(const wchar_t* name, std::uint32_t /*size*/) {
  return SharedMemoryHandle(OpenFileMappingW(kMappingAccess, FALSE, name));
}

SharedMemoryHandle CreateSharedMemory(const wchar_t* name, std::uint32_t size) {
  return SharedMemoryHandle(OpenOrCreateUserMapping(name, size));
}

// Reading and writing is what full access means for a view, and all that a
// block here grants.
void* MapSharedMemory(SharedMemoryHandle handle, std::uint32_t size) {
  void* view = MapViewOfFile(handle.value(), kMappingAccess, 0, 0, 0);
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

// No fork: no child can hold a view.
void DropViewInForkedChildren(void* /*view*/, std::size_t /*size*/) {}

void KeepViewInForkedChildren() {}

namespace {

// What a claim's event grants its user, and all that an open of it asks for,
// so that a claim of this very user's is found, not refused. More than
// SYNCHRONIZE alone, which Wine grants whatever the descriptor says.
constexpr ACCESS_MASK kClaimAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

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

// Handles held with a block's handle (held_with_block.h).
std::map<HANDLE, HANDLE>& Held() {
  static std::map<HANDLE, HANDLE> held;
  return held;
}

void Release(const Claim& claim) {
  if (claim.claimant != nullptr) UnmapViewOfFile(const_cast<LONG*>(claim.claimant));
  if (claim.record != nullptr) CloseHandle(claim.record);
  CloseHandle(claim.event);
}

}  // namespace

void HoldWithBlock(HANDLE block, HANDLE held) {
  std::lock_guard lock(claims_mutex);
  Held()[block] = held;
}

void CloseSharedMemory(SharedMemoryHandle handle) {
  std::optional<Claim> claim;
  HANDLE held = nullptr;
  {
    std::lock_guard lock(claims_mutex);
    if (const auto it = Claims().find(handle.value()); it != Claims().end()) {
      claim = it->second;
      Claims().erase(it);
    }
    if (const auto it = Held().find(handle.value()); it != Held().end()) {
      held = it->second;
      Held().erase(it);
    }
  }
  // The claim ends with the block's handle, not only with the process: an
  // application that closes its camera lets the next producer in.
  if (claim) Release(*claim);
  if (held != nullptr) CloseHandle(held);
  CloseHandle(handle.value());
}

// A named event beside the block, which exists while its claimant holds it
// open: from the claim until the block's handle is closed or the process
// ends, whichever thread claimed. A probe holds another handle only for a
// moment. An event names no owner, so the claimant writes its process ID
// into a small named block of its own beside it. Both are the claimant's
// user's alone: a claim this process may not open is somebody else's.
bool ClaimSoleWriter(SharedMemoryHandle handle, const wchar_t* name, int* holder_pid) {
  *holder_pid = 0;
  const std::wstring claim_name = std::wstring(name) + L".Writer";
  const SecurityDescriptor security = ProcessUserOnlySecurity(kClaimAccess);
  // Without its descriptor a claim would be anyone's to take: none is made.
  if (!security) return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.get(), FALSE};
  SetLastError(ERROR_SUCCESS);
  HANDLE claim =
      CreateEventExW(&attributes, claim_name.c_str(), CREATE_EVENT_MANUAL_RESET, kClaimAccess);
  // Under the name but not to be opened (it denies this process, or it is
  // no event): taken, never held.
  if (claim == nullptr) return false;
  const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
  HANDLE record = OpenOrCreateUserMapping((claim_name + L".Process").c_str(), sizeof(LONG));
  auto* claimant =
      record == nullptr
          ? nullptr
          : static_cast<volatile LONG*>(MapViewOfFile(record, kMappingAccess, 0, 0, 0));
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

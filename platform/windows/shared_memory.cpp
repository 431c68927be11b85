// Named shared memory on Windows: a paging-file backed file mapping in the
// session's namespace. Windows itself keeps the block while any handle or view
// is open; only mapping checks the block's size, which Windows does not.
#include "platform/shared_memory.h"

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

void CloseSharedMemory(SharedMemoryHandle handle) { CloseHandle(handle.value()); }

// A mapped section keeps its size: nothing to guard against.
bool UseViewsGuarded(void (*read)(void* context), void* context) {
  read(context);
  return true;
}

// A named mutex beside the block, owned by the writer; the handle stays open
// until the process ends, and a mutex whose owner died comes back abandoned,
// which is free to claim. A mutex names no owner, so the claimant writes its
// process ID into a small named block of its own beside it, kept as long.
bool ClaimSoleWriter(SharedMemoryHandle /*handle*/, const wchar_t* name, int* holder_pid) {
  *holder_pid = 0;
  const std::wstring mutex_name = std::wstring(name) + L".Writer";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) return true;  // nothing to tell by: say nothing
  HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                     (mutex_name + L".Process").c_str());
  auto* claimant = record == nullptr ? nullptr
                                     : static_cast<volatile LONG*>(MapViewOfFile(
                                           record, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    // Without the record the claim holds all the same, only nameless.
    if (claimant != nullptr) {
      InterlockedExchange(claimant, static_cast<LONG>(GetCurrentProcessId()));
    }
    return true;
  }
  CloseHandle(mutex);
  // The claimant names itself just after claiming: give it that moment.
  for (int attempt = 0; claimant != nullptr && attempt < 100 && *holder_pid == 0; ++attempt) {
    if (attempt > 0) Sleep(10);
    *holder_pid = static_cast<int>(InterlockedCompareExchange(claimant, 0, 0));
  }
  if (claimant != nullptr) UnmapViewOfFile(const_cast<LONG*>(claimant));
  if (record != nullptr) CloseHandle(record);
  return false;
}

}  // namespace zarn::platform

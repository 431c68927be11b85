#include "camera/module_lifetime.h"

#include <atomic>

namespace zarn {
namespace {

// Constant-initialised: nothing runs at load or unload.
std::atomic<LONG> server_lock_count{0};
std::atomic<LONG> living_objects{0};
std::atomic<LONG> living_callbacks{0};

}  // namespace

void ModuleObjects::Increment() { living_objects.fetch_add(1, std::memory_order_relaxed); }
// Release order here and acquire in Count let whoever reads 0 see what was done before the last
// object went.
void ModuleObjects::Decrement() { living_objects.fetch_sub(1, std::memory_order_acq_rel); }
LONG ModuleObjects::Count() { return living_objects.load(std::memory_order_acquire); }

void ModuleCallbacks::Increment() { living_callbacks.fetch_add(1, std::memory_order_relaxed); }
void ModuleCallbacks::Decrement() { living_callbacks.fetch_sub(1, std::memory_order_acq_rel); }
LONG ModuleCallbacks::Count() { return living_callbacks.load(std::memory_order_acquire); }

void LockModule(BOOL lock) {
  server_lock_count.fetch_add(lock ? 1 : -1, std::memory_order_acq_rel);
}

LONG ServerLockCount() { return server_lock_count.load(std::memory_order_acquire); }

bool ModuleCanUnload() {
  return ServerLockCount() == 0 && ModuleObjects::Count() == 0 && ModuleCallbacks::Count() == 0;
}

}  // namespace zarn

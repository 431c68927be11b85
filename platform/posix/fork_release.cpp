#include "platform/posix/fork_release.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "platform/shared_memory.h"

namespace zarn::platform {
namespace {

// fd + 1 per slot, 0 when free: read by the child after fork, where only
// async-signal-safe calls may be made, so a fixed array of atomics.
constexpr int kSlots = 8;
std::atomic<int> slots[kSlots];
std::atomic<void*> view_address{nullptr};
std::atomic<std::size_t> view_size{0};

void DropAllInChild() {
  // Anonymous, so nothing the child does with the number later (a close that
  // unlinks its last holder's object) reaches a file of the system's.
  const int stand_in = memfd_create("zarn-forked", MFD_CLOEXEC);
  if (stand_in < 0) return;
  for (const std::atomic<int>& slot : slots) {
    const int fd = slot.load() - 1;
    if (fd >= 0) dup3(stand_in, fd, O_CLOEXEC);
  }
  close(stand_in);
  if (void* view = view_address.load()) {
    mmap(view, view_size.load(), PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
         -1, 0);
  }
}

// Registers the handler once, with the first thing to drop.
bool Registered() {
  static const bool registered = pthread_atfork(nullptr, nullptr, DropAllInChild) == 0;
  return registered;
}

}  // namespace

void DropInForkedChildren(int fd) {
  if (!Registered() || fd < 0) return;
  for (std::atomic<int>& slot : slots) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void KeepInForkedChildren(int fd) {
  for (std::atomic<int>& slot : slots) {
    int named = fd + 1;
    slot.compare_exchange_strong(named, 0);
  }
}

void DropViewInForkedChildren(void* view, std::size_t size) {
  if (!Registered()) return;
  view_size.store(size);
  view_address.store(view);
}

void KeepViewInForkedChildren() { view_address.store(nullptr); }

}  // namespace zarn::platform

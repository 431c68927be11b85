// The recycling allocator behind media buffers.
#include "platform/standin/mf/buffer_pool.h"

#include <cstdlib>

namespace zarn::mf {
namespace {

constexpr std::size_t kAlignment = 64;

// aligned_alloc wants a size that is a multiple of the alignment: 100 becomes 128, 128 stays, and
// 0 is raised to 64. Returns null when memory runs out.
unsigned char* Allocate(std::size_t size) {
  const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  return static_cast<unsigned char*>(
      std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded));
}

}  // namespace

BufferPool::~BufferPool() {
  for (const Block& block : kept_) std::free(block.memory);
}

BufferPool& BufferPool::Shared() {
  // Never destroyed: a buffer released during process exit still has a pool to return to.
  static BufferPool* const pool = new BufferPool;
  return *pool;
}

unsigned char* BufferPool::Take(std::size_t size) {
  if (size >= kSmallestPooled) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      // Only an exact size match is reused, and the block keeps its old contents.
      if (it->size == size) {
        unsigned char* memory = it->memory;
        kept_bytes_ -= it->size;
        kept_.erase(it);
        return memory;
      }
    }
  }
  return Allocate(size);
}

// The size must be the one passed to Take, since the byte count and later matches depend on it.
void BufferPool::Give(unsigned char* block, std::size_t size) {
  if (block == nullptr) return;
  // A block above the byte limit would push out every kept block and then itself.
  if (size < kSmallestPooled || size > kMaxBytes) {
    std::free(block);
    return;
  }
  std::vector<unsigned char*> dropped;
  {
    std::lock_guard lock(mutex_);
    kept_.push_back(Block{block, size});
    kept_bytes_ += size;
    // Evicts the oldest blocks first until both limits hold.
    while (kept_.size() > kMaxBlocks || kept_bytes_ > kMaxBytes) {
      dropped.push_back(kept_.front().memory);
      kept_bytes_ -= kept_.front().size;
      kept_.erase(kept_.begin());
    }
  }
  // Freed after the lock is released, to keep the locked section short.
  for (unsigned char* memory : dropped) std::free(memory);
}

std::size_t BufferPool::KeptBlocks() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace zarn::mf

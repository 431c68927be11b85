// The recycling allocator behind media buffers.
#include "platform/standin/mf/buffer_pool.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace zarn::mf {
namespace {

constexpr std::size_t kAlignment = 64;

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
  {
    std::lock_guard lock(mutex_);
    const auto lent = std::ranges::find(lent_, size, [](const Lent& l) { return l.block.size; });
    if (lent != lent_.end()) {
      unsigned char* memory = lent->block.memory;
      taken_.push_back(std::move(*lent));
      lent_.erase(lent);
      ++lends_taken_;
      return memory;
    }
  }
  if (size >= kSmallestPooled) {
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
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

void BufferPool::Give(unsigned char* block, std::size_t size) {
  if (block == nullptr) return;
  std::optional<std::function<void()>> given_back;
  {
    std::lock_guard lock(mutex_);
    const auto taken =
        std::ranges::find(taken_, block, [](const Lent& l) { return l.block.memory; });
    if (taken != taken_.end()) {
      given_back = std::move(taken->given_back);
      taken_.erase(taken);
    }
  }
  // Outside the lock: the lender may lend again from within.
  if (given_back) {
    if (*given_back) (*given_back)();
    return;
  }
  if (size < kSmallestPooled || size > kMaxBytes) {
    std::free(block);
    return;
  }
  std::vector<unsigned char*> dropped;
  {
    std::lock_guard lock(mutex_);
    kept_.push_back(Block{block, size});
    kept_bytes_ += size;
    while (kept_.size() > kMaxBlocks || kept_bytes_ > kMaxBytes) {
      dropped.push_back(kept_.front().memory);
      kept_bytes_ -= kept_.front().size;
      kept_.erase(kept_.begin());
    }
  }
  for (unsigned char* memory : dropped) std::free(memory);
}

LendId BufferPool::Lend(unsigned char* memory, std::size_t size, std::function<void()> given_back) {
  std::lock_guard lock(mutex_);
  const LendId id = next_lend_++;
  lent_.push_back(Lent{id, Block{memory, size}, std::move(given_back)});
  return id;
}

bool BufferPool::Withdraw(LendId lend) {
  std::function<void()> dropped;  // destroyed outside the lock, with what it holds
  std::lock_guard lock(mutex_);
  const auto lent = std::ranges::find(lent_, lend, &Lent::id);
  if (lent == lent_.end()) return false;
  dropped = std::move(lent->given_back);
  lent_.erase(lent);
  return true;
}

std::uint64_t BufferPool::LendsTaken() {
  std::lock_guard lock(mutex_);
  return lends_taken_;
}

LendId LendBuffer(unsigned char* memory, std::size_t size, std::function<void()> given_back) {
  return BufferPool::Shared().Lend(memory, size, std::move(given_back));
}

bool WithdrawLend(LendId lend) { return BufferPool::Shared().Withdraw(lend); }

std::size_t BufferPool::KeptBlocks() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace zarn::mf

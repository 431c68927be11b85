// BufferPool: the memory behind media buffers, recycled by size.
//
// A camera asks for one frame-sized buffer per sample and releases it a frame
// later. A fresh allocation of a large frame comes from newly mapped pages and
// page-faults on first touch, which costs more than writing the frame; so a
// released large block is kept and handed out again for the next request of
// the same size. The pool is bounded in blocks and bytes, dropping the oldest
// block first, so a change of frame size does not pin the old size forever.
// Small blocks are not worth keeping and go straight back to the allocator.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace zarn::mf {

class BufferPool {
 public:
  // Blocks smaller than this are never kept.
  static constexpr std::size_t kSmallestPooled = 64 * 1024;
  static constexpr std::size_t kMaxBlocks = 8;
  static constexpr std::size_t kMaxBytes = 160u * 1024 * 1024;

  BufferPool() = default;
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // The pool every media buffer of the process draws on.
  static BufferPool& Shared();

  // A block of `size` bytes (at least one), aligned for vector loads; a kept
  // block of exactly that size if there is one. Null when memory runs out.
  unsigned char* Take(std::size_t size);
  // Hands back a block that Take returned for `size`; it may be kept for reuse.
  void Give(unsigned char* block, std::size_t size);

  // How many blocks are kept for reuse right now.
  std::size_t KeptBlocks();

 private:
  struct Block {
    unsigned char* memory;
    std::size_t size;
  };

  std::mutex mutex_;
  std::vector<Block> kept_;     // guarded by mutex_; oldest first
  std::size_t kept_bytes_ = 0;  // guarded by mutex_
};

// PooledMemory: one block from the shared pool, handed back when it goes.
class PooledMemory {
 public:
  PooledMemory() = default;
  explicit PooledMemory(std::size_t size)
      : memory_(BufferPool::Shared().Take(size)), size_(memory_ != nullptr ? size : 0) {}
  ~PooledMemory() { BufferPool::Shared().Give(memory_, size_); }
  PooledMemory(const PooledMemory&) = delete;
  PooledMemory& operator=(const PooledMemory&) = delete;

  unsigned char* Data() const { return memory_; }
  std::size_t Size() const { return size_; }

 private:
  unsigned char* memory_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zarn::mf

/*
 * Backs PipeWire buffers with sealed shared memory and lends that memory out, so a frame can be
 * written where it will be queued. A buffer must pass Provide before Lend accepts it; its loan
 * then ends through Claim, TakeBackUnheld or Forget. Mappings are reference-counted between the
 * lender and the callback of each lend, so either side may let go first.
 */
#include "service/buffer_lender.h"

#include <fcntl.h>
#include <spa/buffer/buffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zarn::service {

struct BufferLender::Mapping {
  Mapping(int memfd, std::uint8_t* first, std::size_t bytes)
      : fd(memfd), memory(first), size(bytes) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    munmap(memory, size);
    close(fd);
  }

  const int fd;
  std::uint8_t* const memory;
  const std::size_t size;
};

BufferLender::~BufferLender() {
  for (const Loan& lend : lends_) mf::WithdrawLend(lend.id);
}

bool BufferLender::Provide(pw_buffer* buffer, std::size_t size) {
  spa_data& data = buffer->buffer->datas[0];
  // Until the buffer has memory, its type holds the types it may have.
  if ((data.type & (1u << SPA_DATA_MemFd)) == 0 || size == 0) return false;
  const int fd = memfd_create("zarn-camera-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  // Sealed: a consumer that maps the file cannot shrink it under the camera's writes.
  void* memory = MAP_FAILED;
  // The size is set before the seals, as F_SEAL_GROW would refuse to extend the empty file;
  // F_SEAL_SEAL then bars further seals.
  if (ftruncate(fd, static_cast<off_t>(size)) == 0 &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (memory == MAP_FAILED) {
    close(fd);
    return false;
  }
  auto mapping = std::make_shared<Mapping>(fd, static_cast<std::uint8_t*>(memory), size);
  // Reached only once the mapping exists: on failure the buffer keeps its mask of allowed types.
  data.type = SPA_DATA_MemFd;
  data.flags = SPA_DATA_FLAG_READWRITE;
  data.fd = fd;
  data.mapoffset = 0;
  data.maxsize = static_cast<std::uint32_t>(size);
  data.data = memory;
  mappings_[buffer] = std::move(mapping);
  return true;
}

bool BufferLender::Lend(pw_buffer* buffer, std::size_t size) {
  const auto provided = mappings_.find(buffer);
  if (provided == mappings_.end() || provided->second->size < size) return false;
  const std::shared_ptr<Mapping> mapping = provided->second;
  // The callback shares this flag and not the lender, so it can run on another thread or after the
  // loan is gone.
  auto given_back = std::make_shared<std::atomic<bool>>(false);
  // The sample that takes the lend keeps the mapping until it goes.
  const mf::LendId id =
      mf::LendBuffer(mapping->memory, size, [mapping, given_back] { *given_back = true; });
  lends_.push_back(Loan{buffer, id, mapping->memory, std::move(given_back)});
  return true;
}

pw_buffer* BufferLender::Claim(const std::uint8_t* frame) {
  // Only a frame's first byte matches: memory + 1 finds no loan.
  const auto lend = std::ranges::find(lends_, frame, &Loan::memory);
  if (frame == nullptr || lend == lends_.end()) return nullptr;
  pw_buffer* buffer = lend->buffer;
  lends_.erase(lend);
  return buffer;
}

std::vector<pw_buffer*> BufferLender::TakeBackUnheld() {
  std::vector<pw_buffer*> unheld;
  std::erase_if(lends_, [&unheld](const Loan& lend) {
    // A loan already given back is not withdrawn as well.
    const bool back = *lend.given_back || mf::WithdrawLend(lend.id);
    if (back) unheld.push_back(lend.buffer);
    return back;
  });
  return unheld;
}

void BufferLender::Forget(pw_buffer* buffer) {
  std::erase_if(lends_, [buffer](const Loan& lend) {
    if (lend.buffer != buffer) return false;
    mf::WithdrawLend(lend.id);
    return true;
  });
  // Unmaps now unless a lend's callback still shares the mapping.
  mappings_.erase(buffer);
}

}  // namespace zarn::service

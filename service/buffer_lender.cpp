#include "service/buffer_lender.h"

#include <spa/buffer/buffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zarn::service {

struct BufferLender::Mapping {
  Mapping(void* mapped, std::size_t mapped_length, std::uint8_t* first, std::size_t bytes)
      : start(mapped), length(mapped_length), memory(first), size(bytes) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { munmap(start, length); }

  void* const start;
  const std::size_t length;
  std::uint8_t* const memory;  // the buffer's first byte
  const std::size_t size;      // the buffer's bytes from there
};

BufferLender::~BufferLender() {
  for (const Loan& lend : lends_) mf::WithdrawLend(lend.id);
}

std::shared_ptr<BufferLender::Mapping> BufferLender::MappingOf(pw_buffer* buffer) {
  const auto known = mappings_.find(buffer);
  if (known != mappings_.end()) return known->second;
  const spa_data& data = buffer->buffer->datas[0];
  if (data.type != SPA_DATA_MemFd || data.fd < 0 || data.maxsize == 0) return nullptr;
  // mmap takes whole pages from the file: from the page the data starts in.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t skip = data.mapoffset % page;
  const std::size_t length = skip + data.maxsize;
  void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(data.fd),
                     static_cast<off_t>(data.mapoffset - skip));
  if (start == MAP_FAILED) return nullptr;
  auto mapping = std::make_shared<Mapping>(start, length, static_cast<std::uint8_t*>(start) + skip,
                                           data.maxsize);
  mappings_.emplace(buffer, mapping);
  return mapping;
}

bool BufferLender::Lend(pw_buffer* buffer, std::size_t size) {
  const std::shared_ptr<Mapping> mapping = MappingOf(buffer);
  if (mapping == nullptr || mapping->size < size) return false;
  auto given_back = std::make_shared<std::atomic<bool>>(false);
  // The sample that takes the lend keeps the mapping until it goes.
  const mf::LendId id =
      mf::LendBuffer(mapping->memory, size, [mapping, given_back] { *given_back = true; });
  lends_.push_back(Loan{buffer, id, mapping->memory, std::move(given_back)});
  return true;
}

pw_buffer* BufferLender::Claim(const std::uint8_t* frame) {
  const auto lend = std::ranges::find(lends_, frame, &Loan::memory);
  if (frame == nullptr || lend == lends_.end()) return nullptr;
  pw_buffer* buffer = lend->buffer;
  lends_.erase(lend);
  return buffer;
}

std::vector<pw_buffer*> BufferLender::TakeBackUnheld() {
  std::vector<pw_buffer*> unheld;
  std::erase_if(lends_, [&unheld](const Loan& lend) {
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
  mappings_.erase(buffer);
}

}  // namespace zarn::service

// The node's buffers lent to the camera, so that its frames land straight in
// the memory the node queues (platform/standin/mf/buffer_lend.h): the camera
// builds its next sample's buffer on the lent memory, and the node queues
// the PipeWire buffer without copying the frame.
//
// The node allocates its buffers' memory itself (PW_STREAM_FLAG_ALLOC_BUFFERS),
// each a sealed memfd the consumers map, because a sample may still hold a
// buffer's memory when the stream removes the buffer: memory PipeWire
// allocated would be unmapped under it. The lender's memory stays mapped
// until the stream has removed the buffer and no sample holds it.
//
// Threads: called on the service's main loop only; a lend is given back on
// whichever thread released the sample, which only marks it.
#pragma once

#include <pipewire/stream.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/standin/mf/buffer_lend.h"

namespace zarn::service {

class BufferLender {
 public:
  BufferLender() = default;
  BufferLender(const BufferLender&) = delete;
  BufferLender& operator=(const BufferLender&) = delete;
  // Withdraws what is lent; lends a sample still holds keep their memory mapped.
  ~BufferLender();

  // Gives the stream's new `buffer` `size` bytes of memory: a memfd, mapped;
  // false when the buffer cannot take a memfd or there is no memory.
  bool Provide(pw_buffer* buffer, std::size_t size);

  // Lends the first `size` bytes of `buffer`'s memory to the next media
  // buffer of that size; false when the lender did not provide the buffer
  // or it is smaller.
  bool Lend(pw_buffer* buffer, std::size_t size);

  // The lent buffer whose memory a sample's frame at `frame` is: no longer
  // lent, the node's to queue. Null when the frame is in other memory.
  pw_buffer* Claim(const std::uint8_t* frame);

  // Takes back every lend no sample holds now: withdrawn untaken, or given
  // back by the sample that took it. Returns their buffers, the node's again.
  std::vector<pw_buffer*> TakeBackUnheld();

  // Whether some lend is in a sample now (left after TakeBackUnheld).
  bool AnyHeld() const { return !lends_.empty(); }

  // The stream removes `buffer`: its lend is withdrawn, and its memory goes
  // once no sample holds it.
  void Forget(pw_buffer* buffer);

 private:
  struct Mapping;
  struct Loan {
    pw_buffer* buffer;
    mf::LendId id;
    const std::uint8_t* memory;
    std::shared_ptr<std::atomic<bool>> given_back;
  };

  std::map<pw_buffer*, std::shared_ptr<Mapping>> mappings_;
  std::vector<Loan> lends_;  // out, in the order lent
};

}  // namespace zarn::service

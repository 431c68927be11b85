// The node's buffers lent to the camera, so that its frames land straight in
// the memory the node queues (platform/standin/mf/buffer_lend.h): the camera
// builds its next sample's buffer on the lent memory, and the node queues
// the PipeWire buffer without copying the frame.
//
// A lend is of the buffer's memory through a mapping of the lender's own
// (its memfd mapped again, once per buffer): PipeWire unmaps its own mapping
// when it removes the buffer, and a sample may still hold the lent memory
// then, so the memory stays mapped until the last lend of it is given back.
// Only memfd buffers are lent.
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

  // Lends the first `size` bytes of `buffer`'s memory to the next media
  // buffer of that size; false when the buffer is not a memfd of that many
  // bytes or cannot be mapped.
  bool Lend(pw_buffer* buffer, std::size_t size);

  // The lent buffer whose memory a sample's frame at `frame` is: no longer
  // lent, the node's to queue. Null when the frame is in other memory.
  pw_buffer* Claim(const std::uint8_t* frame);

  // Takes back every lend no sample holds now: withdrawn untaken, or given
  // back by the sample that took it. Returns their buffers, the node's again.
  std::vector<pw_buffer*> TakeBackUnheld();

  // Whether some lend is in a sample now (left after TakeBackUnheld).
  bool AnyHeld() const { return !lends_.empty(); }

  // The stream removes `buffer`: its lend is withdrawn, and its mapping goes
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

  // The lender's own mapping of `buffer`'s memfd, made on its first lend.
  std::shared_ptr<Mapping> MappingOf(pw_buffer* buffer);

  std::map<pw_buffer*, std::shared_ptr<Mapping>> mappings_;
  std::vector<Loan> lends_;  // out, in the order lent
};

}  // namespace zarn::service

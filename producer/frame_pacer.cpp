// Frame offsets in exact integer arithmetic, and the wait for a deadline.
#include "producer/frame_pacer.h"

#include <thread>

namespace zarn::producer {

// index * unit * denominator needs more than 64 bits long before the index
// runs out; the quotient fits again.
__extension__ typedef unsigned __int128 Wide;

std::uint64_t FrameOffset(std::uint64_t index, std::uint64_t unit, std::uint32_t numerator,
                          std::uint32_t denominator) {
  return static_cast<std::uint64_t>(Wide{index} * unit * denominator / numerator);
}

void FramePacer::WaitFor(std::uint64_t index) const {
  std::this_thread::sleep_until(Deadline(index));
}

}  // namespace zarn::producer

// Memory a process lends the stand-in's media buffers (Linux only; Windows'
// Media Foundation allocates its own).
//
// The camera service queues PipeWire buffers, and the camera fills a media
// buffer of its own with each frame: without a lend, the service copies that
// buffer into the PipeWire one. With one, the service lends the PipeWire
// buffer's memory before it asks for a sample, the next media buffer of
// exactly that size is built on it (BufferPool::Take hands out a lent block
// before its own), and the frame lands where the service queues it.
//
// A lent block is the lender's again either when Withdraw finds no buffer
// took it, or once the buffer that took it is destroyed: then `given_back`
// runs, on the thread that released the buffer's last reference (any thread),
// and the stand-in touches the block no more. Until one of the two, the
// lender keeps the memory mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zarn::mf {

// Names one lend, for its withdrawal; never 0.
using LendId = std::uint64_t;

// Lends `size` bytes at `memory` to the next media buffer of exactly that
// size, anywhere in the process. Called from any thread.
LendId LendBuffer(unsigned char* memory, std::size_t size, std::function<void()> given_back);

// Takes back a lend no buffer took: true, and `given_back` never runs. False
// when a buffer has it (its `given_back` runs, or has run, as it goes) or
// the lend is not known. Called from any thread.
bool WithdrawLend(LendId lend);

}  // namespace zarn::mf

// Waiting for a 32-bit word in shared memory to change, and waking those who
// wait, across processes: the frame channel's doorbell. Readers sleep until a
// producer advances the write count instead of looking every millisecond.
//
// On Linux a futex on the word itself, shared between processes (the word
// must lie in a shared mapping); a wake with nobody waiting costs one system
// call. Windows has no cross-process wait on an address: there the readers
// are the operating system's camera service, which asks for samples at its
// own pace, so a wake does nothing and a wait is a sleep of a millisecond.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::platform {

// Wakes every thread of any process sleeping in SleepWhileWordIs on `word`.
void WakeWordWaiters(std::uint32_t* word);

// Sleeps while `*word` is `expected`, until woken, `timeout` passes or a
// signal comes; at once when it is not `expected`. The comparison is the
// system's own, so this never reads the word itself (a word of a block shrunk
// under the view ends the sleep instead of the process). Callers re-read the
// word and loop on their own condition.
void SleepWhileWordIs(const std::uint32_t* word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout);

}  // namespace zarn::platform

// Sleeping on the frame channel's doorbell (platform/shared_word_wait.h) with
// a way out that always works: a word of the sleeper's own process that
// another thread raises. A wake on the channel's word reaches no sleeper once
// the block was emptied under it (its page is gone); a wake on the stop word
// always does, so the sleeper needs no timeout to notice that it is to stop.
//
// Linux waits on both words at once (futex_waitv, since 5.16). Where the
// kernel cannot, the sleep lasts at most the fallback timeout and the stop
// word is looked at between sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zarn::platform {

// Sleeps while `*word` (in a shared mapping) is `expected` and `*stop` is 0,
// until woken, `timeout` passes or a signal comes; at once when either is
// not. Sleeps at most `fallback_timeout` where the system cannot wait on
// both words. Never reads `*word` itself; callers look again and loop.
void SleepWhileWordIsUnlessStopped(const std::uint32_t* word, std::uint32_t expected,
                                   const std::atomic<std::uint32_t>* stop,
                                   std::chrono::nanoseconds timeout,
                                   std::chrono::nanoseconds fallback_timeout);

// Raises `*stop` and wakes every thread of this process sleeping on it.
void RaiseStopWord(std::atomic<std::uint32_t>* stop);

}  // namespace zarn::platform

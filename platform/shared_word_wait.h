// Waiting for a 32-bit word in shared memory to change, and waking those who
// wait, across processes: the frame channel's doorbell. Readers sleep until a
// producer advances the write count instead of looking every millisecond.
//
// On Linux a futex on the word itself, shared between processes (the word
// must lie in a shared mapping); a wake with nobody waiting costs one system
// call. Windows has no cross-process wait on an address: there a wake does
// nothing, and a reader looks at the word on a short timer of its own
// (SleepWhileWordsAre's look interval).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zarn::platform {

// A timeout for SleepWhileWordsAre that never comes: the sleep ends only on
// a wake, a change of a word or a signal.
inline constexpr std::chrono::nanoseconds kNoTimeout = std::chrono::nanoseconds::max();

// Wakes every thread of any process sleeping in SleepWhileWordIs or
// SleepWhileWordsAre on `word`.
void WakeWordWaiters(std::uint32_t* word);

// Sleeps while `*word` is `expected`, until woken, `timeout` passes or a
// signal comes; at once when it is not `expected`. The comparison is the
// system's own, so this never reads the word itself (a word of a block shrunk
// under the view ends the sleep instead of the process). Callers re-read the
// word and loop on their own condition. On Windows a sleep of a millisecond.
void SleepWhileWordIs(const std::uint32_t* word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout);

// Sleeps while `*local` (a word of this process) is `local_expected` and
// `*shared` (in a shared mapping; null: none) is `shared_expected`, until
// woken (WakeLocalWordWaiters, WakeWordWaiters), `timeout` passes or a signal
// comes; at once when either is not as expected. A wake on the local word
// always arrives, even when the shared word's block was emptied under the
// sleeper. Where the system cannot wait on both words at once (Windows;
// Linux before 5.16) it sleeps on the local word alone, at most
// `look_interval` while a shared word is given: the caller then finds a
// change of the shared word by looking (on Windows a look of a millisecond
// or two sleeps on a high-resolution timer, and a wake of the local word
// may wait for the look's end). Never reads `*shared` itself; callers look
// again and loop.
void SleepWhileWordsAre(const std::atomic<std::uint32_t>* local, std::uint32_t local_expected,
                        const std::uint32_t* shared, std::uint32_t shared_expected,
                        std::chrono::nanoseconds timeout, std::chrono::nanoseconds look_interval);

// Wakes every thread of this process sleeping in SleepWhileWordsAre on `local`
// (whose value the caller has changed).
void WakeLocalWordWaiters(std::atomic<std::uint32_t>* local);

}  // namespace zarn::platform

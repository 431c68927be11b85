// What keeps the camera library loaded: the LockServer count and the objects
// that are still alive. The camera service may hold a source or a stream long
// after it let go of the class factory; unloading the library then would leave
// it calling into code that is gone.
#pragma once

#include "platform/platform.h"

namespace zarn {

// Counts living activators, sources and streams (their classes name it as
// their LiveCounter). Class factories are not counted: LockServer covers them.
struct ModuleObjects {
  static void Increment();
  static void Decrement();
  static LONG Count();
};

// Counts the callbacks of ours the platform holds (a stream's work item):
// apart from the objects, since Wine 8.0's MFCancelWorkItem never lets go of
// a cancelled item, and a stream must not look alive for that.
struct ModuleCallbacks {
  static void Increment();
  static void Decrement();
  static LONG Count();
};

// LockServer(TRUE) adds one, LockServer(FALSE) takes one away, unchecked.
void LockModule(BOOL lock);

// ServerLockCount: may go negative when unlocked more often than locked.
LONG ServerLockCount();

// True when neither a lock, a living object nor a callback holds the module.
bool ModuleCanUnload();

}  // namespace zarn

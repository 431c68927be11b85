// The stand-in's work queue: a few process-wide worker threads that invoke
// asynchronous callbacks, so a callback never runs on the thread that asked
// for it (as on the platform, where callbacks arrive on work-queue threads).
#pragma once

#include "platform/platform.h"

namespace zarn::mf {

// Calls callback->Invoke(result) on a worker thread, holding references to
// both until the call returns. Starts the workers on first use.
HRESULT PutWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result);

}  // namespace zarn::mf

// The stand-in's work queue: asynchronous callbacks and scheduled work items,
// invoked on a few process-wide worker threads, or on the loop the process
// installed (work_queue_executor.h). A callback never runs on the thread
// that asked for it, as on the platform, where callbacks arrive on
// work-queue threads.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace zarn::mf {

// Calls callback->Invoke(result) soon, holding references to both until the
// call returns. Starts the workers on first use.
HRESULT PutWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result);

// The same once `delay` has passed, unless CancelWorkItem(*key) comes first.
HRESULT ScheduleWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result,
                         std::chrono::nanoseconds delay, MFWORKITEM_KEY* key);

// Drops the scheduled item and its references: S_OK, or MF_E_NOT_FOUND when
// it has run (or is running) or was never scheduled. Never waits for a callback.
HRESULT CancelWorkItem(MFWORKITEM_KEY key);

}  // namespace zarn::mf

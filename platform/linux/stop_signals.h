// The signals that ask a service to stop (SIGINT, SIGTERM), taken from their
// default action so that an event loop receives them instead.
#pragma once

namespace zarn::platform {

// Blocks the stop signals in the calling thread and so in every thread it
// starts afterwards, which inherit its mask: call it before any other thread
// exists, so that none dies of them.
void BlockStopSignals();

}  // namespace zarn::platform

/*
 * Adds SIGINT and SIGTERM to the calling thread's signal mask; signals already blocked stay
 * blocked.
 */
#include "platform/linux/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace zarn::platform {

void BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace zarn::platform

// A terminal stays open when its program ends.
#include "platform/console_window.h"

namespace zarn::platform {

bool ConsoleWindowIsOwn() { return false; }

void WaitBeforeWindowCloses() {}

}  // namespace zarn::platform

// A console of our own has us as its only process: a shell that started us
// in its console would be listed too, and with no console the list fails.
#include "platform/console_window.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/standard_streams.h"

namespace zarn::platform {

bool ConsoleWindowIsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitBeforeWindowCloses() {
  PrintError(L"Press Enter to close this window.\n");
  FlushError();
  std::getchar();
}

}  // namespace zarn::platform

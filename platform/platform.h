// The one header that shared code includes to reach the platform.
//
// It brings in the Windows names the code calls (types, COM interfaces, Media
// Foundation operations and GUIDs): on Windows from the SDK headers plus the few
// declarations the SDK lacks, elsewhere from our own stand-in. Code outside
// platform/ never includes windows.h or POSIX headers itself.
#pragma once

#ifdef _WIN32
#include "platform/windows/windows_api.h"
#else
#include "platform/standin/windows_api.h"
#endif

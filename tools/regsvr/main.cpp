// zarn-regsvr: registers or unregisters an in-process COM server library on
// Linux, as regsvr32 does on Windows: loads it and calls its DllRegisterServer
// or DllUnregisterServer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/platform.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/posix/utf8.h"

namespace {

using RegisterFunction = HRESULT(STDMETHODCALLTYPE*)();

constexpr char kUsage[] =
    "Usage: zarn-regsvr [--unregister] LIBRARY\n"
    "  Registers LIBRARY (for example build/linux/camera/libzarn-camera.so) so that\n"
    "  camera clients find it; --unregister removes its registration.\n";

}  // namespace

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  const bool unregister = argc == 3 && std::strcmp(argv[1], "--unregister") == 0;
  if (argc != 2 + (unregister ? 1 : 0) || argv[argc - 1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string given = argv[argc - 1];
  // A bare name is the file in the current folder, as regsvr32 has it, not a
  // search of the library path.
  if (given.find('/') == std::string::npos && access(given.c_str(), F_OK) == 0) given = "./" + given;
  if (given.find_first_of("\n\r") != std::string::npos) {
    std::fputs("zarn-regsvr: the library's path holds a line break, which the system cannot name "
               "a loaded library by; move it to a folder whose path has none\n",
               stderr);
    return 1;
  }
  const char* path = given.c_str();
  std::wstring error;
  HMODULE library = zarn::platform::LoadDynamicLibrary(zarn::platform::Utf8ToWide(path).c_str(), &error);
  if (library == nullptr) {
    std::fprintf(stderr, "zarn-regsvr: cannot load %s: %s\n", path,
                 zarn::platform::WideToUtf8(error).c_str());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto function = reinterpret_cast<RegisterFunction>(zarn::platform::FindExport(library, entry));
  if (function == nullptr) {
    std::fprintf(stderr, "zarn-regsvr: %s has no %s\n", path, entry);
    zarn::platform::FreeDynamicLibrary(library);
    return 1;
  }
  const HRESULT result = function();
  zarn::platform::FreeDynamicLibrary(library);
  if (FAILED(result)) {
    std::fprintf(stderr, "zarn-regsvr: %s failed 0x%08X\n", entry, static_cast<unsigned>(result));
    return 1;
  }
  std::fprintf(stderr, "%s %s\n", unregister ? "Unregistered" : "Registered", path);
  return 0;
}

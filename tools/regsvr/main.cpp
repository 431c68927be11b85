// zarn-regsvr: registers or unregisters an in-process COM server library on
// Linux, as regsvr32 does on Windows: loads it and calls its DllRegisterServer
// or DllUnregisterServer. For the camera library it then says for whom the
// registration holds, which decides who can use the camera.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "camera/camera_class.h"
#include "platform/dynamic_library.h"
#include "platform/linux/standard_descriptors.h"
#include "platform/linux/trusted_path.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

namespace {

using zarn::platform::RegistryHive;
using RegisterFunction = HRESULT(STDMETHODCALLTYPE*)();

constexpr char kUsage[] =
    "Usage: zarn-regsvr [--unregister] LIBRARY\n"
    "       zarn-regsvr --help | --version\n"
    "Registers the COM server LIBRARY, as regsvr32 does, so that camera clients find\n"
    "it: machine-wide when run as root, else for this user only.\n"
    "\n"
    "  --unregister  remove LIBRARY's registration instead\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "Examples:\n"
    "  zarn-regsvr ~/.local/lib/libzarn-camera.so\n"
    "  zarn-regsvr --unregister ~/.local/lib/libzarn-camera.so\n";

// For whom the camera library is registered now, and what that means for
// the camera clients; empty when the library registered is another.
std::string CameraRegistrationScope() {
  const std::wstring server_key =
      std::wstring(L"Software\\Classes\\CLSID\\") + zarn::kCameraClassIdText + L"\\InprocServer32";
  std::wstring path;
  if (zarn::platform::ReadRegistryString(RegistryHive::kLocalMachine, server_key.c_str(), nullptr,
                                         &path) == ERROR_SUCCESS) {
    return "machine-wide: every user's camera clients and camera service find the camera";
  }
  if (zarn::platform::ReadRegistryString(RegistryHive::kCurrentUser, server_key.c_str(), nullptr,
                                         &path) == ERROR_SUCCESS) {
    return "for this user only: camera clients and the camera service (zarn-camera-service) "
           "find the camera when they run as this user; as root it registers machine-wide";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs("zarn-regsvr " ZARN_VERSION "\n", stdout);
    return 0;
  }
  const bool unregister = argc == 3 && std::strcmp(argv[1], "--unregister") == 0;
  if (argc != 2 + (unregister ? 1 : 0) || argv[argc - 1][0] == '-') {
    if (argv[argc - 1][0] == '-') {
      std::fprintf(stderr, "zarn-regsvr: unknown option \"%s\"\n\n", argv[argc - 1]);
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string given = argv[argc - 1];
  // A bare name is the file in the current folder, as regsvr32 has it, not a
  // search of the library path.
  if (given.find('/') == std::string::npos && std::filesystem::exists(given)) given = "./" + given;
  if (given.find_first_of("\n\r") != std::string::npos) {
    std::fputs(
        "zarn-regsvr: the library's path holds a line break, which the system cannot name "
        "a loaded library by; move it to a folder whose path has none\n",
        stderr);
    return 1;
  }
  // The registration goes to the hive of whoever runs this, and clients load
  // only what its owner alone (or root) can change; this also keeps root from
  // running another user's code here.
  // Loaded by its real path, which no one else can change.
  const RegistryHive hive = zarn::platform::RegistrationHive();
  const bool machine = hive == RegistryHive::kLocalMachine;
  std::string distrust;
  const auto trusted =
      zarn::platform::TrustedFilePath(given, zarn::platform::RegistryHiveOwner(hive), &distrust);
  if (!trusted) {
    std::fprintf(stderr, "zarn-regsvr: will not load %s: %s\n", given.c_str(), distrust.c_str());
    if (std::filesystem::exists(given)) {
      std::fprintf(stderr, "Install it where only %s can write, such as %s.\n",
                   machine ? "root" : "you or root", machine ? "/usr/local/lib" : "~/.local/lib");
    }
    return 1;
  }
  const char* path = trusted->c_str();
  std::wstring error;
  HMODULE library =
      zarn::platform::LoadDynamicLibrary(zarn::platform::Utf8ToWide(path).c_str(), &error);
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
  const std::string scope = unregister ? std::string() : CameraRegistrationScope();
  std::fprintf(stdout, "%s %s%s%s\n", unregister ? "Unregistered" : "Registered", path,
               scope.empty() ? "" : " ", scope.c_str());
  return 0;
}

// zarn-activation-timer: how long the camera library takes to activate its
// source, driven through its exports as the camera service drives it:
// DllGetClassObject, a new activator, ActivateObject (the timed part), then
// ShutdownObject. Built for Windows and run under Wine by
// bench/wine_activation_bench.cpp.
//
//   zarn-activation-timer LIBRARY ROUNDS [--host]
//
// --host: a host's channel is there first, its mode written (this process
// opens the channel as the host does). Without it nothing is there, and each
// activation finds no mode. Writes each activation's time in milliseconds,
// one line each. Exit code 0, 1 when an activation failed, 2 on a bad
// command line.
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "camera/camera_class.h"
#include "channel/channel.h"
#include "platform/com_ptr.h"
#include "platform/dynamic_library.h"
#include "platform/platform.h"

namespace {

using GetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*);

// One activation of a new activator; its time, or a negative one on failure.
double TimeOneActivation(GetClassObjectFunction get_class_object) {
  zarn::ComPtr<IClassFactory> factory;
  zarn::ComPtr<IMFActivate> activator;
  if (FAILED(get_class_object(zarn::CLSID_ZarnCamera, IidOf<IClassFactory>(), factory.PutVoid())) ||
      FAILED(factory->CreateInstance(nullptr, IidOf<IMFActivate>(), activator.PutVoid()))) {
    return -1;
  }
  zarn::ComPtr<IMFMediaSource> source;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = activator->ActivateObject(IidOf<IMFMediaSource>(), source.PutVoid());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  activator->ShutdownObject();
  return SUCCEEDED(hr) ? took.count() : -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool host = argc == 4 && std::wcscmp(argv[3], L"--host") == 0;
  const unsigned long rounds = argc >= 3 ? std::wcstoul(argv[2], nullptr, 10) : 0;
  if ((argc != 3 && !host) || rounds == 0) return 2;
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return 1;
  int code = 0;
  {
    zarn::Channel channel;
    if (host) channel = zarn::Channel::OpenAsProducer({640, 480, 30});
    std::wstring error;
    const HMODULE library = zarn::platform::LoadDynamicLibrary(argv[1], &error);
    const auto get_class_object =
        library != nullptr ? reinterpret_cast<GetClassObjectFunction>(
                                 zarn::platform::FindExport(library, "DllGetClassObject"))
                           : nullptr;
    if ((host && !channel.is_open()) || get_class_object == nullptr) {
      std::fwprintf(stderr, L"zarn-activation-timer: %ls\n",
                    library == nullptr ? error.c_str() : L"no host channel or no export");
      code = 1;
    }
    for (unsigned long i = 0; code == 0 && i < rounds; ++i) {
      const double milliseconds = TimeOneActivation(get_class_object);
      if (milliseconds < 0) code = 1;
      std::printf("%.3f\n", milliseconds);
    }
    if (library != nullptr) zarn::platform::FreeDynamicLibrary(library);
  }
  MFShutdown();
  return code;
}

// A camera client that knows only CLSID_ZarnCamera: COM finds the library
// through the registration regsvr32 made (the camera_regsvr32_register test
// before this one) or, run as installer_cocreate, the one the installer made
// in its own prefix; COM loads it, and the client activates the camera,
// starts it and receives a frame the test publishes as the host would.
//
// The library is not beside this program, so nothing but the registry can
// lead COM to it; the test also checks that the module COM loaded is the file
// the registry names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_class.h"
#include "camera/event_value.h"
#include "camera/testing/camera_fixture.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using testing::CameraFixture;
using testing::SampleBytes;

// What COM reads: the classes view merges the user's and the machine's.
std::wstring RegisteredServer() {
  const std::wstring key = std::wstring(L"CLSID\\") + kCameraClassIdText + L"\\InprocServer32";
  wchar_t text[4096];
  DWORD bytes = sizeof(text);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  return text;
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(module, path, 4096);
  return length > 0 && length < 4096 ? std::wstring(path, length) : std::wstring();
}

// Blocks until the next event of `generator`; its type and its object value.
MediaEventType NextEvent(IMFMediaEventGenerator* generator, ComPtr<IUnknown>* object) {
  ComPtr<IMFMediaEvent> event;
  if (FAILED(generator->GetEvent(0, event.Put()))) return MEError;
  MediaEventType type = MEUnknown;
  event->GetType(&type);
  if (object != nullptr) *object = EventObject<IUnknown>(event.Get());
  return type;
}

class CameraThroughRegistrationTest : public CameraFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    com_ = true;
    HostMode(640, 480, 30);
  }
  void TearDown() override {
    if (com_) CoUninitialize();
  }

  // Creates the camera through COM (setting *library to the module COM
  // loaded), activates and starts it, reads one frame, and releases all it
  // obtained.
  void CreateStartAndReadOneFrame(const std::wstring& server, HMODULE* library);

  bool com_ = false;
};

TEST_F(CameraThroughRegistrationTest, TheRegisteredClassYieldsAWorkingCamera) {
  ASSERT_EQ(GetModuleHandleW(L"zarn-camera.dll"), nullptr) << "loaded before COM was asked";
  const std::wstring server = RegisteredServer();
  ASSERT_FALSE(server.empty())
      << "no registration: run camera_regsvr32_register or installer_install first";

  HMODULE library = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateStartAndReadOneFrame(server, &library));
  // Everything released: COM may now unload the library.
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
  const auto can_unload_now = reinterpret_cast<CanUnloadNowFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
  ASSERT_NE(can_unload_now, nullptr);
  EXPECT_EQ(can_unload_now(), S_OK);
}

void CameraThroughRegistrationTest::CreateStartAndReadOneFrame(const std::wstring& server,
                                                               HMODULE* library) {
  ComPtr<IMFActivate> activator;
  ASSERT_EQ(CoCreateInstance(CLSID_ZarnCamera, nullptr, CLSCTX_INPROC_SERVER, IidOf<IMFActivate>(),
                             activator.PutVoid()),
            S_OK);
  *library = GetModuleHandleW(L"zarn-camera.dll");
  ASSERT_NE(*library, nullptr);
  EXPECT_EQ(CompareStringOrdinal(ModulePath(*library).c_str(), -1, server.c_str(), -1, TRUE),
            CSTR_EQUAL)
      << "loaded " << ::testing::PrintToString(ModulePath(*library)) << ", registered "
      << ::testing::PrintToString(server);

  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(activator->ActivateObject(IidOf<IMFMediaSource>(), source.PutVoid()), S_OK);
  ComPtr<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  PROPVARIANT start;
  PropVariantInit(&start);
  ASSERT_EQ(source->Start(descriptor.Get(), nullptr, &start), S_OK);

  // A source announces its stream before it reports having started.
  ComPtr<IMFMediaStream> stream;
  ComPtr<IUnknown> announced;
  MediaEventType type = NextEvent(source.Get(), &announced);
  ASSERT_TRUE(type == MENewStream || type == MEUpdatedStream) << type;
  ASSERT_TRUE(announced);
  ASSERT_EQ(announced.As(&stream), S_OK);
  EXPECT_EQ(NextEvent(source.Get(), nullptr), MESourceStarted);
  EXPECT_EQ(NextEvent(stream.Get(), nullptr), MEStreamStarted);

  constexpr UINT32 kFrameSize = Nv12FrameSize(640, 480);
  HostPublish(kFrameSize, 7);
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  ComPtr<IUnknown> delivered;
  ASSERT_EQ(NextEvent(stream.Get(), &delivered), MEMediaSample);
  ComPtr<IMFSample> sample;
  ASSERT_TRUE(delivered);
  ASSERT_EQ(delivered.As(&sample), S_OK);
  const std::vector<BYTE> bytes = SampleBytes(sample.Get());
  ASSERT_EQ(bytes.size(), kFrameSize);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[kFrameSize - 1], static_cast<BYTE>(7 + kFrameSize - 1));

  EXPECT_EQ(activator->ShutdownObject(), S_OK);
}

}  // namespace
}  // namespace zarn

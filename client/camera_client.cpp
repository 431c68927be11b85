/*
 * Opens a published camera in-process as a COM server and pulls NV12 samples from it. Both Open
 * overloads end in the same path: the camera's source id is parsed to a class id, the registry
 * gives the library, and the library's class factory yields an activator and then the media
 * source. Start must follow a successful Open, since it uses the source and presentation
 * descriptor kept there, and it creates the stream and the waiter that RequestFrame and
 * ReceiveFrame share. Failures return false with a line of text and leave whatever was already
 * acquired in the members, which Close releases in dependency order, the library last.
 */
#include "client/camera_client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "camera/event_value.h"
#include "client/printable_text.h"
#include "platform/dynamic_library.h"
#include "platform/hresult_text.h"
#include "platform/linux/trusted_path.h"
#include "platform/published_cameras.h"
#include "platform/registry.h"
#include "platform/scoped_buffer_lock.h"
#include "platform/wide_text.h"
#include "protocol/video_mode.h"

namespace zarn::client {
namespace {

using GetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT(STDMETHODCALLTYPE*)();

// Long enough for any camera to start.
constexpr auto kEventTimeout = std::chrono::seconds(5);

// What COM answers for a class without a registration, and for a library that
// cannot be loaded (ERROR_MOD_NOT_FOUND).
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
// Works out to 0x8007007E: code 126 (0x7E) in the Win32 facility with the failure bit set. Open
// prints it both for a library it refuses to load and for one whose load fails, as neither step
// yields an HRESULT of its own.
constexpr HRESULT kLibraryNotLoaded = HRESULT_FROM_WIN32(126);

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

std::string Failed(const char* call, HRESULT result) {
  return std::string(call) + " failed " + platform::HresultText(result);
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to a GUID; nothing if malformed.
std::optional<GUID> ParseGuid(const std::wstring& text) {
  // 32 hex digits, 4 dashes and 2 braces. The exact length check comes first, so the fixed indexes
  // used below stay inside the string.
  constexpr std::size_t kLength = 38;
  if (text.size() != kLength || text.front() != L'{' || text.back() != L'}') return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t count = 0;
  // Walks indexes 1 to 36, between the braces. Each group has an even number of digits, so a pair
  // read at i and i + 1 does not straddle a dash.
  for (std::size_t i = 1; i + 1 < kLength;) {
    // The dashes stand after 8, 4, 4 and 4 digits: index 9, then 14, 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != L'-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](wchar_t c) -> int {
      if (c >= L'0' && c <= L'9') return c - L'0';
      if (c >= L'a' && c <= L'f') return c - L'a' + 10;
      if (c >= L'A' && c <= L'F') return c - L'A' + 10;
      return -1;
    };
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    // A dash or any other stray character in a digit's place gives -1 and rejects the whole text.
    if (high < 0 || low < 0 || count == sizeof(bytes)) return std::nullopt;
    bytes[count++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  if (count != sizeof(bytes)) return std::nullopt;
  GUID guid{};
  // The text writes the first three fields as numbers, most significant digit first, so they are
  // assembled by shifting and not copied: "{12345678-..." gives Data1 = 0x12345678 on any byte
  // order. The last eight bytes are a plain array and keep the order of the text.
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
               static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.Data4);
  return guid;
}

// The library registered for the class, and the hive it came from: the
// user's registration first, then the machine's, as Windows merges them.
bool RegisteredLibrary(const std::wstring& source_id, std::wstring* path,
                       platform::RegistryHive* hive) {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + source_id + L"\\InprocServer32";
  for (auto found : {platform::RegistryHive::kCurrentUser, platform::RegistryHive::kLocalMachine}) {
    // An empty path counts as no registration, so an empty entry in the user's hive does not hide
    // the machine's. The hive is reported because Open checks the file against that hive's owner.
    if (platform::ReadRegistryString(found, key.c_str(), nullptr, path) == ERROR_SUCCESS &&
        !path->empty()) {
      *hive = found;
      return true;
    }
  }
  return false;
}

std::optional<platform::PublishedCamera> FindCamera(const std::wstring& friendly_name,
                                                    std::string* error) {
  const auto cameras = platform::ListPublishedCameras();
  if (cameras.empty()) {
    *error = "No camera is published. Start zarn-camera-host first.";
    return std::nullopt;
  }
  if (friendly_name.empty()) {
    // With no name given, a camera is picked only when the choice is unambiguous; otherwise the
    // error lists the names to choose from.
    if (cameras.size() == 1) return cameras.front();
    *error = "More than one camera is published; choose one with --camera NAME:";
    for (const auto& camera : cameras)
      *error += "\n  \"" + PrintableText(camera.friendly_name) + "\"";
    return std::nullopt;
  }
  for (const auto& camera : cameras) {
    // The match is exact, including case, and the first camera wins if two share a name. The entry
    // is returned as a copy, since the list dies with this function.
    if (camera.friendly_name == friendly_name) return camera;
  }
  *error = "No camera named \"" + PrintableText(friendly_name) + "\" is published (see --list).";
  return std::nullopt;
}

// The next event of `type` on `generator`, waiting up to kEventTimeout.
HRESULT WaitForEvent(IMFMediaEventGenerator* generator, MediaEventType type,
                     ComPtr<IMFMediaEvent>* event) {
  const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  for (;;) {
    // Polls without blocking because a blocking GetEvent has no timeout. An empty queue means a 1
    // ms sleep and another try until the deadline, after which the caller gets
    // MF_E_NO_EVENTS_AVAILABLE.
    const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event->Put());
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
      if (std::chrono::steady_clock::now() >= deadline) return hr;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (FAILED(hr)) return hr;
    MediaEventType got = MEUnknown;
    (*event)->GetType(&got);
    // Events of other types are taken off the queue and dropped, so a caller cannot wait for them
    // afterwards.
    if (got == type) return S_OK;
  }
}

}  // namespace

bool IsBlackFrame(const std::uint8_t* nv12, std::size_t size, std::uint32_t width,
                  std::uint32_t height) {
  const std::size_t luma = std::size_t{width} * height;
  // The size must match before any byte is read, because both scans rely on it. For 320 x 240 that
  // is 76800 luma bytes followed by 38400 chroma bytes, 115200 in all.
  if (size != Nv12FrameSize(width, height)) return false;
  return std::all_of(nv12, nv12 + luma, [](std::uint8_t y) { return y == 0; }) &&
         std::all_of(nv12 + luma, nv12 + size, [](std::uint8_t c) { return c == 128; });
}

bool IsBlackFrame(const std::vector<std::uint8_t>& nv12, std::uint32_t width,
                  std::uint32_t height) {
  return IsBlackFrame(nv12.data(), nv12.size(), width, height);
}

bool CameraClient::Open(const std::wstring& friendly_name, std::string* error) {
  // Closing before the lookup means that a name that is not found also leaves the client closed,
  // not still on its previous camera.
  Close();
  const auto camera = FindCamera(friendly_name, error);
  if (!camera) return false;
  return Open(*camera, error);
}

bool CameraClient::Open(const platform::PublishedCamera& camera, std::string* error) {
  Close();
  name_ = camera.friendly_name;

  // Parsing comes before the registry lookup, so the id that is pasted into the key path there
  // holds nothing but hex digits, dashes and braces.
  const std::optional<GUID> clsid = ParseGuid(camera.source_id);
  if (!clsid) {
    *error = "Camera \"" + PrintableText(name_) +
             "\" has a source id that is no class: " + PrintableText(camera.source_id) + " (" +
             platform::HresultText(kClassNotRegistered) + ")";
    return false;
  }
  std::wstring path;
  platform::RegistryHive hive{};
  if (!RegisteredLibrary(camera.source_id, &path, &hive)) {
    *error = "Camera \"" + PrintableText(name_) +
             "\" is not registered: no library is registered for " +
             PrintableText(camera.source_id) + " (" + platform::HresultText(kClassNotRegistered) +
             "). Register it with zarn-regsvr PATH/libzarn-camera.so.";
    return false;
  }
  // The library runs as this user: only one that the hive's owner alone (or
  // root) can change is loaded, and by its real path.
  std::string distrust;
  const auto trusted =
      platform::TrustedFilePath(Narrow(path), platform::RegistryHiveOwner(hive), &distrust);
  if (!trusted) {
    *error = "Will not load the camera library " + Narrow(path) + " (" +
             platform::HresultText(kLibraryNotLoaded) + "): " + distrust + ".";
    return false;
  }
  std::wstring load_error;
  library_ = platform::LoadDynamicLibrary(platform::Utf8ToWide(*trusted).c_str(), &load_error);
  if (library_ == nullptr) {
    *error = "Cannot load the camera library " + Narrow(path) + " (" +
             platform::HresultText(kLibraryNotLoaded) + "): " + Narrow(load_error);
    return false;
  }
  auto get_class_object =
      reinterpret_cast<GetClassObjectFunction>(platform::FindExport(library_, "DllGetClassObject"));
  if (get_class_object == nullptr) {
    *error = Narrow(path) + " is no COM server: it has no DllGetClassObject.";
    return false;
  }

  ComPtr<IClassFactory> factory;
  HRESULT hr = get_class_object(*clsid, IidOf<IClassFactory>(), factory.PutVoid());
  // The assignment binds tighter than the comma: the text is stored first, then false is returned.
  // The same form is used for the failures below.
  if (FAILED(hr)) return *error = Failed("DllGetClassObject", hr), false;
  // The factory is asked for an activator, not for the source itself. The activator is kept in a
  // member because Close has to call ShutdownObject on it.
  hr = factory->CreateInstance(nullptr, IidOf<IMFActivate>(), activator_.PutVoid());
  if (FAILED(hr)) return *error = Failed("IClassFactory::CreateInstance", hr), false;
  hr = activator_->ActivateObject(IidOf<IMFMediaSource>(), source_.PutVoid());
  if (FAILED(hr)) return *error = Failed("IMFActivate::ActivateObject", hr), false;
  hr = source_->CreatePresentationDescriptor(presentation_.Put());
  if (FAILED(hr)) return *error = Failed("IMFMediaSource::CreatePresentationDescriptor", hr), false;

  // The mode the camera offers now: the current type of stream 0.
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> descriptor;
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> type;
  // Each step runs only if the one before succeeded, so hr keeps the first failure and the single
  // check after the chain reports it.
  hr = presentation_->GetStreamDescriptorByIndex(0, &selected, descriptor.Put());
  if (SUCCEEDED(hr)) hr = descriptor->GetMediaTypeHandler(handler.Put());
  if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(type.Put());
  UINT64 size = 0, rate = 0;
  if (SUCCEEDED(hr)) hr = type->GetUINT64(MF_MT_FRAME_SIZE, &size);
  if (SUCCEEDED(hr)) hr = type->GetUINT64(MF_MT_FRAME_RATE, &rate);
  if (FAILED(hr)) return *error = Failed("Reading the stream's media type", hr), false;
  // Media Foundation packs two 32-bit values into each attribute: width over height, and numerator
  // over denominator. 1920 x 1080 arrives as 0x0000078000000438. A denominator of 0 is raised to 1
  // to keep the division below defined.
  const auto numerator = static_cast<std::uint32_t>(rate >> 32);
  const auto denominator = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rate));
  // The rate is cut to whole frames per second: 30000/1001 becomes 29. A rate below one, such as
  // 1/2, would become 0 and is raised to 1.
  mode_ = {static_cast<std::uint32_t>(size >> 32), static_cast<std::uint32_t>(size),
           std::max<std::uint32_t>(1, numerator / denominator)};
  return true;
}

bool CameraClient::Start(std::string* error, std::function<void()> arrived) {
  PROPVARIANT position;
  PropVariantInit(&position);
  // With no time format given, the position is a 64-bit count of 100 ns units.
  position.vt = VT_I8;
  position.hVal.QuadPart = 0;
  HRESULT hr = source_->Start(presentation_.Get(), nullptr, &position);
  if (FAILED(hr)) return *error = Failed("IMFMediaSource::Start", hr), false;
  ComPtr<IMFMediaEvent> event;
  // The stream object exists for the client only through this event, which carries it as its
  // value, so Start cannot finish before the source has announced it.
  hr = WaitForEvent(source_.Get(), MENewStream, &event);
  if (FAILED(hr)) return *error = Failed("Waiting for MENewStream", hr), false;
  stream_ = EventObject<IMFMediaStream>(event.Get());
  if (!stream_) return *error = "MENewStream carried no stream", false;
  waiter_ = Make<SampleWaiter>(std::move(arrived));
  if (!waiter_) return *error = Failed("Waiting for samples", E_OUTOFMEMORY), false;
  return true;
}

bool CameraClient::RequestFrame(std::string* error) {
  // Waiting first: the sample may be queued before RequestSample returns.
  HRESULT hr = waiter_->Begin(stream_.Get());
  if (FAILED(hr)) return *error = Failed("IMFMediaEventGenerator::BeginGetEvent", hr), false;
  hr = stream_->RequestSample(nullptr);
  if (FAILED(hr)) {
    // No sample follows a refused request, so the wait begun above is withdrawn.
    waiter_->Cancel();
    return *error = Failed("IMFMediaStream::RequestSample", hr), false;
  }
  return true;
}

// Without a waiter, before Start or after Close, the answer is false.
bool CameraClient::FrameArrived() const { return waiter_ && waiter_->arrived(); }

bool CameraClient::ReadFrame(const std::function<void(const FrameView&)>& use, std::string* error) {
  // If the request fails, ReceiveFrame is skipped and the error text stays that of the request.
  return RequestFrame(error) && ReceiveFrame(use, error);
}

bool CameraClient::ReceiveFrame(const std::function<void(const FrameView&)>& use,
                                std::string* error, std::chrono::nanoseconds timeout) {
  ComPtr<IMFSample> sample;
  HRESULT hr = waiter_->Wait(timeout, &sample);
  if (FAILED(hr)) return *error = Failed("Waiting for MEMediaSample", hr), false;
  FrameView frame;
  sample->GetSampleTime(&frame.time);
  sample->GetSampleDuration(&frame.duration);

  ComPtr<IMFMediaBuffer> buffer;
  // A sample may hold several buffers; this yields one that spans them all, so a single lock
  // covers the whole picture.
  hr = sample->ConvertToContiguousBuffer(buffer.Put());
  if (FAILED(hr)) return *error = Failed("Reading the sample's buffer", hr), false;
  // Held until the function returns, which keeps the pointer given to `use` valid during the call.
  // Being declared after the buffer, it is destroyed first, so the unlock comes before the
  // release.
  const ScopedBufferLock lock(buffer.Get());
  if (FAILED(lock.result()))
    return *error = Failed("Locking the sample's buffer", lock.result()), false;
  const DWORD length = lock.current_length();

  // Samples follow the host's mode, which may have changed since the camera
  // was opened: the buffer's pitch is the width of NV12 rows.
  frame.width = mode_.width;
  frame.height = mode_.height;
  if (length != FrameSize(mode_)) {
    ComPtr<IMF2DBuffer> planar;
    BYTE* scanline = nullptr;
    LONG pitch = 0;
    // Only the pitch is wanted, so the 2D lock is dropped at once; the pixels are read through the
    // lock taken above.
    if (SUCCEEDED(buffer.As(&planar)) && SUCCEEDED(planar->Lock2D(&scanline, &pitch))) {
      planar->Unlock2D();
      // Pitch is signed, and zero would break the division. Without a positive pitch the frame
      // keeps the size from mode_.
      if (pitch > 0) {
        frame.width = static_cast<std::uint32_t>(pitch);
        // Luma and chroma rows together are 3/2 of the height. With 1382400 bytes and a pitch of
        // 1280 there are 1080 rows, and 1080 * 2 / 3 gives a height of 720.
        frame.height = static_cast<std::uint32_t>(length / static_cast<DWORD>(pitch) * 2 / 3);
      }
    }
  }
  frame.nv12 = lock.data();
  frame.size = length;
  use(frame);
  return true;
}

bool CameraClient::NextFrame(CapturedFrame* frame, std::string* error) {
  return ReadFrame(
      [frame](const FrameView& view) {
        // The bytes must be copied here, while the buffer is still locked. Passing the same frame
        // again lets the vector reuse its storage.
        frame->nv12.assign(view.nv12, view.nv12 + view.size);
        frame->width = view.width;
        frame->height = view.height;
        frame->time = view.time;
        frame->duration = view.duration;
      },
      error);
}

void CameraClient::Close() {
  // The pending wait is cancelled before the stream and source it depends on go away. Every step
  // here is guarded or harmless on empty members, so Close can run on a half-opened client and
  // more than once.
  if (waiter_) waiter_->Cancel();
  waiter_.Reset();
  stream_.Reset();
  presentation_.Reset();
  if (source_) {
    // A source that never started answers Stop with an error; Shutdown follows either way.
    source_->Stop();
    source_->Shutdown();
  }
  source_.Reset();
  if (activator_) activator_->ShutdownObject();
  activator_.Reset();
  if (library_ != nullptr) {
    // The library goes only when nothing of it is alive any more.
    auto can_unload =
        reinterpret_cast<CanUnloadNowFunction>(platform::FindExport(library_, "DllCanUnloadNow"));
    // The objects above had to be released first, because their code lives in the library and
    // releasing them after an unload would jump into unmapped memory. A library that exports
    // DllCanUnloadNow and answers anything but S_OK stays loaded; the handle is forgotten either
    // way, and the next Open loads afresh.
    if (can_unload == nullptr || can_unload() == S_OK) platform::FreeDynamicLibrary(library_);
    library_ = nullptr;
  }
}

}  // namespace zarn::client

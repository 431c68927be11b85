// The Linux camera client's camera side: it opens a published camera the way
// the camera service does on Windows and pulls samples from it.
//
//   published camera -> source id -> registry (InprocServer32) -> library path
//   -> load -> DllGetClassObject -> class factory -> activator -> ActivateObject
//   -> presentation descriptor -> Start -> RequestSample / MEMediaSample events
//   -> Shutdown -> unload
//
// Every failure comes back as a line of text naming what failed, with the
// HRESULT of a failing call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn::tools {

// One sample as the client received it.
struct CapturedFrame {
  std::vector<std::uint8_t> nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  LONGLONG time = 0;
  LONGLONG duration = 0;
};

class CameraClient {
 public:
  CameraClient() = default;
  CameraClient(const CameraClient&) = delete;
  CameraClient& operator=(const CameraClient&) = delete;
  ~CameraClient() { Close(); }

  // Finds the camera published under `friendly_name` (empty: the only one),
  // loads its library through the registry and activates its media source.
  bool Open(const std::wstring& friendly_name, std::string* error);

  // The camera's name and the mode of its stream's current media type.
  const std::wstring& name() const { return name_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t fps() const { return fps_; }

  // Starts the source at position 0 and takes the stream it announces.
  bool Start(std::string* error);

  // Requests one sample and waits for it.
  bool NextFrame(CapturedFrame* frame, std::string* error);

  // Requests one sample and waits for it; the sample as the camera made it,
  // for a caller that reads it in place.
  bool NextSample(ComPtr<IMFSample>* sample, std::string* error);

  // Shuts the source down, lets go of everything and unloads the library.
  void Close();

 private:
  std::wstring name_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t fps_ = 0;

  HMODULE library_ = nullptr;
  ComPtr<IMFActivate> activator_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> presentation_;
  ComPtr<IMFMediaStream> stream_;
};

// True when the frame is the camera's black picture: luma 0, chroma 128.
bool IsBlackFrame(const std::vector<std::uint8_t>& nv12, std::uint32_t width,
                  std::uint32_t height);

}  // namespace zarn::tools

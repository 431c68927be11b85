// Opening a published camera the way the camera service does on Windows, and
// pulling samples from it: the one client that zarn-capture and
// zarn-camera-service share.
//
//   published camera -> source id -> registry (InprocServer32) -> library path
//   -> load -> DllGetClassObject -> class factory -> activator -> ActivateObject
//   -> presentation descriptor -> Start -> RequestSample / MEMediaSample events
//   -> Shutdown -> unload
//
// Every failure comes back as a line of text naming what failed, with the
// HRESULT of the failing step. One thread uses a client at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/published_cameras.h"

namespace zarn::client {

// One sample's picture, valid only during the call that hands it over.
struct FrameView {
  const std::uint8_t* nv12 = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  LONGLONG time = 0;
  LONGLONG duration = 0;
};

// One sample as the client received it, copied.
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

  // Loads the library registered for `camera` and activates its media source.
  bool Open(const platform::PublishedCamera& camera, std::string* error);

  // The camera's name and the mode of its stream's current media type.
  const std::wstring& name() const { return name_; }
  const VideoMode& mode() const { return mode_; }

  // The frame channel, opened read-only with the camera (never creating the
  // block): its ReadState is what a reader paces its requests by and learns a
  // new mode from. Not open when there is no block.
  const Channel& channel() const { return channel_; }

  // Starts the source at position 0 and takes the stream it announces.
  bool Start(std::string* error);

  // Requests one sample, waits for it and hands its picture to `use` while
  // the sample's buffer is locked: no copy on the way.
  bool ReadFrame(const std::function<void(const FrameView&)>& use, std::string* error);

  // ReadFrame into `frame`.
  bool NextFrame(CapturedFrame* frame, std::string* error);

  // Stops and shuts the source down, lets go of everything and unloads the
  // library when it says it can go. Nothing when not open.
  void Close();

  bool is_open() const { return static_cast<bool>(source_); }

 private:
  std::wstring name_;
  VideoMode mode_;
  Channel channel_;

  HMODULE library_ = nullptr;
  ComPtr<IMFActivate> activator_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> presentation_;
  ComPtr<IMFMediaStream> stream_;
};

// True when the frame is the camera's black picture: luma 0, chroma 128.
bool IsBlackFrame(const std::vector<std::uint8_t>& nv12, std::uint32_t width, std::uint32_t height);

}  // namespace zarn::client

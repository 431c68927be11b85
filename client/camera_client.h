// Opening a published camera the way the camera service does on Windows, and
// pulling samples from it: the one client that zarn-capture and
// zarn-camera-service share.
//
//   published camera -> source id -> registry (InprocServer32) -> library path
//   -> load -> DllGetClassObject -> class factory -> activator -> ActivateObject
//   -> presentation descriptor -> Start -> RequestSample / MEMediaSample events
//   -> Shutdown -> unload
//
// The client is a plain one: it requests a sample and waits for the
// MEMediaSample that the camera sends when it has the next frame (or black
// at the mode's rate); it reads nothing of the frame channel. Every failure
// comes back as a line of text naming what failed, with the HRESULT of the
// failing step. One thread uses a client at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/sample_waiter.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/published_cameras.h"
#include "protocol/video_mode.h"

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

  // Starts the source at position 0 and takes the stream it announces.
  // `arrived` (may be empty) is called on the platform's work-queue thread
  // (the loop a process installed for it: service/loop_executor.h) each
  // time the sample a RequestFrame asked for, or its failure, is in.
  bool Start(std::string* error, std::function<void()> arrived = {});

  // Requests one sample; the camera sends it when it has the next frame.
  bool RequestFrame(std::string* error);

  // Waits up to `timeout` for the sample the last RequestFrame asked for and
  // hands its picture to `use` while the sample's buffer is locked: no copy
  // on the way. False with the reason when it failed or did not come.
  bool ReceiveFrame(const std::function<void(const FrameView&)>& use, std::string* error,
                    std::chrono::nanoseconds timeout = std::chrono::seconds(5));

  // True when the sample the last RequestFrame asked for, or its failure, is in.
  bool FrameArrived() const;

  // RequestFrame, then ReceiveFrame.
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

  HMODULE library_ = nullptr;
  ComPtr<IMFActivate> activator_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> presentation_;
  ComPtr<IMFMediaStream> stream_;
  ComPtr<SampleWaiter> waiter_;  // made by Start
};

// True when the frame is the camera's black picture: luma 0, chroma 128.
bool IsBlackFrame(const std::uint8_t* nv12, std::size_t size, std::uint32_t width,
                  std::uint32_t height);
bool IsBlackFrame(const std::vector<std::uint8_t>& nv12, std::uint32_t width, std::uint32_t height);

}  // namespace zarn::client

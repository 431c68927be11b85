// What the camera's tests share: a frame channel held open the way a running
// host holds it (mode written, frames published on demand), a source over it,
// and readers for the events and samples the source produces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/event_value.h"
#include "camera/media_source.h"
#include "camera/module_lifetime.h"
#include "channel/channel.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/scoped_buffer_lock.h"

namespace zarn::testing {

class CameraFixture : public ::testing::Test {
 protected:
  CameraFixture() { EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  ~CameraFixture() override { MFShutdown(); }

  // Opens the channel as the host would, where the camera service sees it
  // when this process may (so that the sources find it there rather than make
  // an empty one), and writes the mode into it.
  void HostMode(UINT32 width, UINT32 height, UINT32 fps) {
    if (!host_.is_open()) {
      host_ = Channel::OpenAsProducer({width, height, fps});
      ASSERT_TRUE(host_.is_open());
    }
    host_.header()->width = width;
    host_.header()->height = height;
    host_.header()->fps = fps;
  }

  // Publishes a frame of `size` bytes whose byte i is (seed + i) mod 256.
  void HostPublish(UINT32 size, BYTE seed) {
    host_.Publish(size, 0, [&](std::uint8_t* payload) {
      for (UINT32 i = 0; i < size; ++i) payload[i] = static_cast<BYTE>(seed + i);
      return true;
    });
  }

  // Publishes `frame` as it is.
  void HostPublish(const std::vector<BYTE>& frame) {
    host_.Publish(static_cast<UINT32>(frame.size()), 0, [&](std::uint8_t* payload) {
      std::memcpy(payload, frame.data(), frame.size());
      return true;
    });
  }

  ComPtr<IMFMediaSourceEx> NewSource() {
    ComPtr<IMFMediaSourceEx> source;
    EXPECT_EQ(CreateMediaSource(source.Put()), S_OK);
    return source;
  }

  Channel host_;
};

// Every event waiting on a generator, oldest first.
inline std::vector<ComPtr<IMFMediaEvent>> DrainEvents(IMFMediaEventGenerator* generator) {
  std::vector<ComPtr<IMFMediaEvent>> events;
  for (;;) {
    ComPtr<IMFMediaEvent> event;
    if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) return events;
    events.push_back(std::move(event));
  }
}

inline std::vector<MediaEventType> EventTypes(IMFMediaEventGenerator* generator) {
  std::vector<MediaEventType> types;
  for (const auto& event : DrainEvents(generator)) {
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    types.push_back(type);
  }
  return types;
}

// The stream announced by the first MENewStream or MEUpdatedStream waiting on
// the source's queue (the other events are drained).
inline ComPtr<IMFMediaStream> AnnouncedStream(IMFMediaEventGenerator* source) {
  ComPtr<IMFMediaStream> stream;
  for (const auto& event : DrainEvents(source)) {
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    if (stream || (type != MENewStream && type != MEUpdatedStream)) continue;
    stream = EventObject<IMFMediaStream>(event.Get());
  }
  return stream;
}

// Starts `source` at `position` (none: a null position) and returns its stream.
inline ComPtr<IMFMediaStream> StartSource(IMFMediaSource* source, const PROPVARIANT* position) {
  EXPECT_EQ(source->Start(nullptr, nullptr, position), S_OK);
  return AnnouncedStream(source);
}

// The sample of the next MEMediaSample waiting on `stream`; null if none.
inline ComPtr<IMFSample> NextSample(IMFMediaStream* stream) {
  for (const auto& event : DrainEvents(stream)) {
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    if (type == MEMediaSample) return EventObject<IMFSample>(event.Get());
  }
  return {};
}

// The bytes of a sample's one buffer, as its current length says.
inline std::vector<BYTE> SampleBytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->GetBufferByIndex(0, buffer.Put()))) return {};
  const ScopedBufferLock lock(buffer.Get());
  if (FAILED(lock.result())) return {};
  return std::vector<BYTE>(lock.data(), lock.data() + lock.current_length());
}

// The attributes the camera service reads from stream 0 (its descriptor, and
// the stores GetStreamAttributes hands out), each with its value.
inline void ExpectCaptureStreamAttributes(IMFAttributes* attributes) {
  GUID category{};
  EXPECT_EQ(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
  EXPECT_TRUE(category == PINNAME_VIDEO_CAPTURE) << "a video capture stream";
  struct Expected {
    const char* label;
    const GUID& key;
    UINT32 value;
  };
  const Expected kValues[] = {
      {"stream id", MF_DEVICESTREAM_STREAM_ID, 0},
      {"shared", MF_DEVICESTREAM_FRAMESERVER_SHARED, 1},
      {"frame source types", MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0x0001},
  };
  for (const Expected& e : kValues) {
    UINT32 value = 99;
    EXPECT_EQ(attributes->GetUINT32(e.key, &value), S_OK) << e.label;
    EXPECT_EQ(value, e.value) << e.label;
  }
}

inline PROPVARIANT Position(LONGLONG time) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_I8;
  value.hVal.QuadPart = time;
  return value;
}

}  // namespace zarn::testing

// The media source: the events of each state change, its two entry points,
// and what still answers after Shutdown.
#include "camera/media_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "camera/event_value.h"
#include "camera/testing/camera_fixture.h"

namespace zarn {
namespace {

using testing::CameraFixture;
using testing::DrainEvents;
using testing::EventTypes;
using testing::Position;

// Each test starts with a source made after a 640x480 mode at 15 frames a second was set, and ends
// with a count of live objects. The smart pointers local to a test body are released before
// TearDown runs, so what is still counted there was leaked.
class MediaSourceTest : public CameraFixture {
 protected:
  void SetUp() override {
    HostMode(640, 480, 15);
    source_ = NewSource();
    // A fatal failure here makes GoogleTest skip the test body, so the tests use source_ without
    // checking it. TearDown still runs, which is why it checks for null.
    ASSERT_TRUE(source_);
  }
  void TearDown() override {
    if (source_) source_->Shutdown();
    // The member's own reference has to go before the count, or the source itself would be counted
    // as left alive.
    source_.Reset();
    EXPECT_EQ(ModuleObjects::Count(), 0) << "a source or stream was left alive";
  }

  ComPtr<IMFMediaSourceEx> source_;
};

enum Call { kStart, kStop, kPause };

// Replays each row's calls on a source of its own. Source events are drained after each call and
// appended to one list, while the stream's pile up in its queue until the end; both lists are then
// compared whole, so order and number matter as well as type.
TEST_F(MediaSourceTest, EachStateChangeQueuesItsEventsOnSourceAndStream) {
  struct Case {
    const char* label;
    std::vector<Call> calls;
    std::vector<MediaEventType> source_events;
    std::vector<MediaEventType> stream_events;
  };
  // A start announces MENewStream when the source was never started or was stopped, and
  // MEUpdatedStream when it was running or paused. A pause does not undo a stop: start, stop,
  // pause, start ends with MENewStream. Before any start the source still reports stop and pause,
  // but there is no announced stream to report them on.
  const Case kCases[] = {
      {"start stop start",
       {kStart, kStop, kStart},
       {MENewStream, MESourceStarted, MESourceStopped, MENewStream, MESourceStarted},
       {MEStreamStarted, MEStreamStopped, MEStreamStarted}},
      {"start pause start",
       {kStart, kPause, kStart},
       {MENewStream, MESourceStarted, MESourcePaused, MEUpdatedStream, MESourceStarted},
       {MEStreamStarted, MEStreamPaused, MEStreamStarted}},
      {"start stop pause start",
       {kStart, kStop, kPause, kStart},
       {MENewStream, MESourceStarted, MESourceStopped, MESourcePaused, MENewStream,
        MESourceStarted},
       {MEStreamStarted, MEStreamStopped, MEStreamPaused, MEStreamStarted}},
      {"start start",
       {kStart, kStart},
       {MENewStream, MESourceStarted, MEUpdatedStream, MESourceStarted},
       {MEStreamStarted, MEStreamStarted}},
      {"stop and pause before any start", {kStop, kPause}, {MESourceStopped, MESourcePaused}, {}},
  };
  for (const Case& c : kCases) {
    // A new source for each row, because the state left by the row before would change the first
    // announcement from MENewStream to MEUpdatedStream.
    ComPtr<IMFMediaSourceEx> source = NewSource();
    ComPtr<IMFMediaStream> stream;
    std::vector<MediaEventType> source_events;
    for (Call call : c.calls) {
      const HRESULT hr = call == kStart  ? source->Start(nullptr, nullptr, nullptr)
                         : call == kStop ? source->Stop()
                                         : source->Pause();
      EXPECT_EQ(hr, S_OK) << c.label;
      for (const auto& event : DrainEvents(source.Get())) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        source_events.push_back(type);
        if (type == MENewStream || type == MEUpdatedStream) {
          // Every announcement names the one stream.
          const ComPtr<IMFMediaStream> announced = EventObject<IMFMediaStream>(event.Get());
          ASSERT_TRUE(announced) << c.label;
          // The first announcement fixes the stream that later ones must repeat. MENewStream after
          // a stop therefore brings back the same object, not a second stream.
          if (!stream) stream = announced;
          EXPECT_EQ(announced.Get(), stream.Get()) << c.label;
        }
      }
    }
    EXPECT_EQ(source_events, c.source_events) << c.label;
    // A row without a start never learns of a stream, so its list is empty by construction and
    // matches the empty expectation.
    const std::vector<MediaEventType> stream_events =
        stream ? EventTypes(stream.Get()) : std::vector<MediaEventType>{};
    EXPECT_EQ(stream_events, c.stream_events) << c.label;
    // TearDown shuts down source_ only, so the row's own source is ended here.
    source->Shutdown();
  }
}

// The start position must reach both MESourceStarted and MEStreamStarted as a VT_I8 value. A null
// position or one of another type is accepted and reported as 0 instead of failing the call.
TEST_F(MediaSourceTest, StartedEventsCarryTheStartPositionOrZero) {
  struct Case {
    const char* label;
    PROPVARIANT position;
    bool given;
    LONGLONG expected;
  };
  // The members of a PROPVARIANT share storage, so code that read hVal without checking vt would
  // report 777 here instead of 0.
  PROPVARIANT unsigned_position;
  PropVariantInit(&unsigned_position);
  unsigned_position.vt = VT_UI4;
  unsigned_position.ulVal = 777;
  // Positions are in 100-nanosecond units, so 50000000 is five seconds in. The first row's
  // position is never passed: given is false, and Start gets a null pointer.
  const Case kCases[] = {
      {"no position", {}, false, 0},
      {"a 64-bit position", Position(50000000), true, 50000000},
      {"a position of another type", unsigned_position, true, 0},
  };
  for (const Case& c : kCases) {
    // The same source is started again in each row without a stop between, which is a valid call
    // and returns S_OK.
    ASSERT_EQ(source_->Start(nullptr, nullptr, c.given ? &c.position : nullptr), S_OK) << c.label;
    ComPtr<IMFMediaStream> stream;
    for (const auto& event : DrainEvents(source_.Get())) {
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      // Starts as a failure, and the GUID below as non-null, so that a getter which wrote nothing
      // could not pass for the expected answer.
      HRESULT status = E_FAIL;
      event->GetStatus(&status);
      EXPECT_EQ(status, S_OK) << c.label;
      GUID extended{1, 0, 0, {}};
      event->GetExtendedType(&extended);
      EXPECT_TRUE(extended == GUID_NULL) << c.label;
      PROPVARIANT value;
      PropVariantInit(&value);
      event->GetValue(&value);
      if (type == MESourceStarted) {
        EXPECT_EQ(value.vt, VT_I8) << c.label;
        EXPECT_EQ(value.hVal.QuadPart, c.expected) << c.label;
      } else if (ComPtr<IMFMediaStream> announced = EventObject<IMFMediaStream>(event.Get())) {
        // Taken by the object it carries and not by event type: the first row announces the stream
        // with MENewStream, the later ones with MEUpdatedStream.
        stream = announced;
      }
      // The value of an announcement holds a reference to the stream; without the clear the stream
      // would stay alive and fail the count in TearDown.
      PropVariantClear(&value);
    }
    ASSERT_TRUE(stream) << c.label;
    const auto stream_events = DrainEvents(stream.Get());
    // Each row drains the stream, so just this start's event may be waiting. The check is fatal
    // because the first element is read next.
    ASSERT_EQ(stream_events.size(), 1u) << c.label;
    PROPVARIANT value;
    PropVariantInit(&value);
    stream_events[0]->GetValue(&value);
    EXPECT_EQ(value.vt, VT_I8) << c.label;
    EXPECT_EQ(value.hVal.QuadPart, c.expected) << c.label;
    PropVariantClear(&value);
  }
}

// After Shutdown, state changes, new presentation descriptors and events are refused with
// MF_E_SHUTDOWN, while attributes, characteristics and the D3D manager call still succeed.
TEST_F(MediaSourceTest, ShutdownIsFinalButLeavesTheGettersAnswering) {
  ASSERT_EQ(source_->Start(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(source_->Shutdown(), S_OK);
  EXPECT_EQ(source_->Shutdown(), S_OK);
  EXPECT_EQ(source_->Start(nullptr, nullptr, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(source_->Stop(), MF_E_SHUTDOWN);
  EXPECT_EQ(source_->Pause(), MF_E_SHUTDOWN);
  ComPtr<IMFPresentationDescriptor> presentation;
  EXPECT_EQ(source_->CreatePresentationDescriptor(presentation.Put()), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> event;
  // The events queued by Start were not drained, so this also shows that events already waiting
  // are withheld after Shutdown. The flag keeps the call from blocking should the queue be open
  // and empty.
  EXPECT_EQ(source_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_SHUTDOWN);

  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(source_->GetSourceAttributes(attributes.Put()), S_OK);
  EXPECT_TRUE(attributes);
  DWORD characteristics = 0;
  EXPECT_EQ(source_->GetCharacteristics(&characteristics), S_OK);
  // Compared whole, not as a mask: a further flag, such as one for seeking or pausing, would fail
  // here.
  EXPECT_EQ(characteristics, MFMEDIASOURCE_IS_LIVE);
  ComPtr<IMFAttributes> stream_attributes;
  EXPECT_EQ(source_->GetStreamAttributes(0, stream_attributes.Put()), S_OK);
  EXPECT_EQ(source_->SetD3DManager(nullptr), S_OK);
}

TEST_F(MediaSourceTest, TheSourceAttributesMarkAnOrdinaryVideoStream) {
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(source_->GetSourceAttributes(attributes.Put()), S_OK);
  // Starts at 99 because the expected value is 0, which an untouched variable could otherwise
  // imitate.
  UINT32 image_stream = 99;
  EXPECT_EQ(attributes->GetUINT32(MF_DEVICESTREAM_IMAGE_STREAM, &image_stream), S_OK);
  EXPECT_EQ(image_stream, 0u);
  EXPECT_EQ(source_->GetSourceAttributes(nullptr), E_POINTER);
}

// The source has one stream, number 0, yet asking about stream 7 is no error: the caller gets an
// empty store it may fill without affecting anyone else.
TEST_F(MediaSourceTest, OtherStreamsAttributesAreANewEmptyStoreEachTime) {
  ComPtr<IMFAttributes> first, second;
  ASSERT_EQ(source_->GetStreamAttributes(7, first.Put()), S_OK);
  ASSERT_EQ(source_->GetStreamAttributes(7, second.Put()), S_OK);
  // Both stores are held at once, so differing addresses prove two objects; a released one could
  // have had its address used again.
  EXPECT_NE(first.Get(), second.Get());
  for (IMFAttributes* store : {first.Get(), second.Get()}) {
    UINT32 count = 1;
    EXPECT_EQ(store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(MediaSourceTest, StreamZerosAttributesAreANewCaptureStreamStoreEachTime) {
  ComPtr<IMFAttributes> first;
  ASSERT_EQ(source_->GetStreamAttributes(0, first.Put()), S_OK);
  testing::ExpectCaptureStreamAttributes(first.Get());
  UINT32 count = 0;
  EXPECT_EQ(first->GetCount(&count), S_OK);
  EXPECT_EQ(count, 4u);
  // What a caller sets in one store, or takes out of it, is not kept.
  const GUID other_key{0x12345678, 0x9, 0xA, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(first->SetUINT32(other_key, 5), S_OK);
  // One item added and one removed leave the count at four, so a count could not reveal a shared
  // store. The second store is checked item by item instead.
  ASSERT_EQ(first->DeleteItem(MF_DEVICESTREAM_STREAM_ID), S_OK);

  ComPtr<IMFAttributes> second;
  ASSERT_EQ(source_->GetStreamAttributes(0, second.Put()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  testing::ExpectCaptureStreamAttributes(second.Get());
  UINT32 value = 0;
  EXPECT_NE(second->GetUINT32(other_key, &value), S_OK);
  EXPECT_EQ(source_->GetStreamAttributes(0, nullptr), E_POINTER);
}

TEST_F(MediaSourceTest, EveryEntryPointAnswersForTheControlInterface) {
  ComPtr<IMFGetService> service;
  ASSERT_EQ(source_.As(&service), S_OK);
  ComPtr<IKsControl> control;
  ASSERT_EQ(source_.As(&control), S_OK);
  // Plain casts keep each interface's own pointer, so its own QueryInterface is called. Asking
  // each for IUnknown instead would yield one shared pointer and test the same entry three times.
  for (IUnknown* entry :
       {static_cast<IUnknown*>(source_.Get()), static_cast<IUnknown*>(service.Get()),
        static_cast<IUnknown*>(control.Get())}) {
    ComPtr<IKsControl> answered;
    EXPECT_EQ(entry->QueryInterface(IidOf<IKsControl>(), answered.PutVoid()), S_OK);
    EXPECT_EQ(answered.Get(), control.Get());
  }
  // One identity through the control interface too.
  ComPtr<IUnknown> from_control, from_primary;
  ASSERT_EQ(control.As(&from_control), S_OK);
  ASSERT_EQ(source_.As(&from_primary), S_OK);
  EXPECT_EQ(from_control.Get(), from_primary.Get());
  ComPtr<IMFMediaSourceEx> back;
  EXPECT_EQ(control.As(&back), S_OK);
  EXPECT_EQ(back.Get(), source_.Get());
}

TEST_F(MediaSourceTest, TheCameraKnowsNoControlSet) {
  ComPtr<IKsControl> control;
  ASSERT_EQ(source_.As(&control), S_OK);
  constexpr HRESULT kSetNotFound = static_cast<HRESULT>(0x80070492u);
  // Ties the literal to its meaning: error 1170 is 0x492, and HRESULT_FROM_WIN32 puts 0x8007 above
  // it.
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND), kSetNotFound);
  enum Kind { kProperty, kMethod, kEvent };
  auto call = [&](Kind kind, KSIDENTIFIER* request, ULONG* returned) {
    BYTE data[16] = {};
    // A null request goes with length 0, so that pointer and length agree.
    const ULONG length = request != nullptr ? sizeof(*request) : 0;
    switch (kind) {
      case kProperty: return control->KsProperty(request, length, data, sizeof(data), returned);
      case kMethod: return control->KsMethod(request, length, data, sizeof(data), returned);
      case kEvent: return control->KsEvent(request, length, data, sizeof(data), returned);
    }
    return E_FAIL;
  };
  // Sets a camera has (camera control, video processing amplifier) and one
  // nobody defined: none is known.
  const GUID kSets[] = {
      {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
      {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
      {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}},
  };
  struct Case {
    const char* label;
    Kind kind;
  };
  constexpr Case kCases[] = {{"property", kProperty}, {"method", kMethod}, {"event", kEvent}};
  for (const Case& c : kCases) {
    for (const GUID& set : kSets) {
      KSIDENTIFIER request{set, 1, 1};
      // The count must be set to 0 even though the call fails; 99 shows whether it was written.
      ULONG returned = 99;
      EXPECT_EQ(call(c.kind, &request, &returned), kSetNotFound) << c.label;
      EXPECT_EQ(returned, 0u) << c.label << ": nothing is returned";
    }
    EXPECT_EQ(call(c.kind, nullptr, nullptr), E_POINTER) << c.label;
    ULONG returned = 99;
    // A valid count does not help: the missing request alone gives E_POINTER, for events too,
    // where the count is optional.
    EXPECT_EQ(call(c.kind, nullptr, &returned), E_POINTER) << c.label;
  }
  // The count is required for properties and methods, optional for events.
  KSIDENTIFIER request{kSets[2], 0, 1};
  // The set is unknown as well, so E_POINTER shows that the missing count is reported ahead of the
  // unknown set.
  EXPECT_EQ(call(kProperty, &request, nullptr), E_POINTER);
  EXPECT_EQ(call(kMethod, &request, nullptr), E_POINTER);
  EXPECT_EQ(call(kEvent, &request, nullptr), kSetNotFound);
  // As after Shutdown.
  ASSERT_EQ(source_->Shutdown(), S_OK);
  ULONG returned = 99;
  // The answer stays "set not found" and does not become MF_E_SHUTDOWN.
  EXPECT_EQ(call(kProperty, &request, &returned), kSetNotFound);
}

// Clients select and deselect streams on the descriptor they are given. If the source handed out
// its own, one client's choice would carry over to the next.
TEST_F(MediaSourceTest, PresentationDescriptorsAreIndependentCopiesWithStreamZeroSelected) {
  ComPtr<IMFPresentationDescriptor> first;
  ASSERT_EQ(source_->CreatePresentationDescriptor(first.Put()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(first->GetStreamDescriptorCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> descriptor;
  ASSERT_EQ(first->GetStreamDescriptorByIndex(0, &selected, descriptor.Put()), S_OK);
  EXPECT_TRUE(selected);
  ASSERT_EQ(first->DeselectStream(0), S_OK);

  ComPtr<IMFPresentationDescriptor> second;
  ASSERT_EQ(source_->CreatePresentationDescriptor(second.Put()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  ASSERT_EQ(second->GetStreamDescriptorByIndex(0, &selected, descriptor.Put()), S_OK);
  EXPECT_TRUE(selected) << "deselecting in one copy changed the source's";
  EXPECT_EQ(source_->CreatePresentationDescriptor(nullptr), E_POINTER);
}

TEST_F(MediaSourceTest, BothEntryPointsShareOneIdentity) {
  ComPtr<IMFGetService> service;
  ASSERT_EQ(source_.As(&service), S_OK);
  ComPtr<IMFMediaSource> through_service;
  // An arbitrary identifier: GetService answers by the interface asked for, whatever service is
  // named.
  const GUID any_service{0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ(service->GetService(any_service, IidOf<IMFMediaSource>(), through_service.PutVoid()),
            S_OK);
  // Compared as the same interface type on both sides, since two interfaces of one object may have
  // different addresses.
  ComPtr<IMFMediaSource> primary;
  ASSERT_EQ(source_.As(&primary), S_OK);
  EXPECT_EQ(through_service.Get(), primary.Get());

  ComPtr<IUnknown> from_primary, from_service;
  ASSERT_EQ(source_.As(&from_primary), S_OK);
  ASSERT_EQ(service.As(&from_service), S_OK);
  EXPECT_EQ(from_primary.Get(), from_service.Get());

  for (IUnknown* entry :
       {static_cast<IUnknown*>(source_.Get()), static_cast<IUnknown*>(service.Get())}) {
    // Points at itself so that it starts non-null: a failed QueryInterface must also clear the out
    // pointer.
    void* object = &object;
    EXPECT_EQ(entry->QueryInterface(IidOf<IMFMediaStream>(), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(entry->QueryInterface(IidOf<IMFMediaSource>(), nullptr), E_POINTER);
  }
  // The generator is a base interface of the media source, so QueryInterface has to know the bases
  // as well as the most derived interface.
  ComPtr<IMFMediaEventGenerator> generator;
  EXPECT_EQ(service.As(&generator), S_OK);
}

TEST_F(MediaSourceTest, CreateMediaSourceNeedsAnOutPointer) {
  EXPECT_EQ(CreateMediaSource(nullptr), E_POINTER);
}

// Without a host the camera service's creation of a source finds no mode and
// waits for none: the default types, at once. The bound only tells "waits
// for a host" from "does not"; the time itself is measured in bench/.
TEST_F(CameraFixture, WithoutAHostASourceIsCreatedAtOnceWithTheDefaultTypes) {
  // Runs on CameraFixture directly, because the SetUp of MediaSourceTest would set a mode before
  // the source is made.
  const auto start = std::chrono::steady_clock::now();
  ComPtr<IMFMediaSourceEx> source = NewSource();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(source);
  EXPECT_LT(took, std::chrono::seconds(1)) << "creation waited for a host";
  ComPtr<IMFPresentationDescriptor> presentation;
  ASSERT_EQ(source->CreatePresentationDescriptor(presentation.Put()), S_OK);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> descriptor;
  ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, descriptor.Put()), S_OK);
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(descriptor->GetMediaTypeHandler(handler.Put()), S_OK);
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
  UINT64 size = 0;
  EXPECT_EQ(current->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
  // The attribute packs width into the upper 32 bits and height into the lower, so this is 1920 by
  // 1080.
  EXPECT_EQ(size, (UINT64{1920} << 32) | 1080);
  // This fixture has no source_ to shut down, so the test ends its own source.
  source->Shutdown();
}

}  // namespace
}  // namespace zarn

// The built camera library, loaded at run time and driven through its exports
// as the camera service drives it: class object, activator, activation, the
// source it yields, and when the library may be unloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera/camera_class.h"
#include "camera/testing/camera_fixture.h"
#include "platform/dynamic_library.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using testing::CameraFixture;
using testing::NextSample;
using testing::StartSource;

using GetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT(STDMETHODCALLTYPE*)();

// Loads the library afresh for each test and, in TearDown, asks whether it may be unloaded, so
// every test also checks for leaked objects and locks. A test's local ComPtrs are gone by then;
// anything still counted was left behind by the library or by an unbalanced reference in the test.
class CameraLibraryTest : public CameraFixture {
 protected:
  void SetUp() override {
    std::wstring error;
    library_ = platform::LoadDynamicLibrary(ZARN_CAMERA_LIBRARY, &error);
    ASSERT_NE(library_, nullptr) << ::testing::PrintToString(error);
    get_class_object_ = reinterpret_cast<GetClassObjectFunction>(
        platform::FindExport(library_, "DllGetClassObject"));
    can_unload_now_ =
        reinterpret_cast<CanUnloadNowFunction>(platform::FindExport(library_, "DllCanUnloadNow"));
    ASSERT_NE(get_class_object_, nullptr);
    ASSERT_NE(can_unload_now_, nullptr);
    HostMode(320, 240, 30);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so a failed load arrives here with
    // nothing to free.
    if (library_ == nullptr) return;
    // Must be asked before the library is freed, since the function pointer leads into it.
    EXPECT_EQ(can_unload_now_(), S_OK) << "something of the library was left alive";
    platform::FreeDynamicLibrary(library_);
  }

  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get_class_object_(CLSID_ZarnCamera, IidOf<IClassFactory>(), factory.PutVoid()), S_OK);
    return factory;
  }

  ComPtr<IMFActivate> Activator() {
    ComPtr<IMFActivate> activator;
    // The temporary factory is released at the end of this statement, so the activator has to live
    // without it.
    EXPECT_EQ(Factory()->CreateInstance(nullptr, IidOf<IMFActivate>(), activator.PutVoid()), S_OK);
    return activator;
  }

  static ComPtr<IMFMediaSource> Activate(IMFActivate* activator) {
    ComPtr<IMFMediaSource> source;
    EXPECT_EQ(activator->ActivateObject(IidOf<IMFMediaSource>(), source.PutVoid()), S_OK);
    return source;
  }

  HMODULE library_ = nullptr;
  // Both pointers are valid only while library_ stays loaded.
  GetClassObjectFunction get_class_object_ = nullptr;
  CanUnloadNowFunction can_unload_now_ = nullptr;
};

TEST_F(CameraLibraryTest, TheClassObjectIsOnlyForTheCameraClass) {
  // Pointing the variable at itself makes it non-null, so the null checks below prove that the
  // failing call cleared it. It is set again before the next failing call for the same reason.
  void* object = &object;
  const CLSID other{0x7D3A51C2, 0x4B8E, 0x4F19, {0xA6, 0xC0, 0x2E, 0x95, 0xB1, 0xD0, 0xF4, 0xA8}};
  EXPECT_EQ(get_class_object_(other, IidOf<IClassFactory>(), &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(get_class_object_(CLSID_ZarnCamera, IidOf<IClassFactory>(), nullptr), E_POINTER);
  object = &object;
  EXPECT_EQ(get_class_object_(CLSID_ZarnCamera, IidOf<IMFActivate>(), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // A raw pointer, so that the test owns the one reference itself and can read the counts; the
  // last Release below destroys the factory.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object_(CLSID_ZarnCamera, IidOf<IClassFactory>(),
                              reinterpret_cast<void**>(&factory)),
            S_OK);
  // Handed over with exactly one reference.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(CameraLibraryTest, CreateInstanceRefusesAggregationAndANullOut) {
  ComPtr<IClassFactory> factory = Factory();
  // Any non-null outer object will do to ask for aggregation; an activator is simply at hand.
  ComPtr<IMFActivate> outer = Activator();
  void* object = &object;
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IidOf<IMFActivate>(), &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // The activator built for a null out is destroyed again (TearDown checks).
  EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<IMFActivate>(), nullptr), E_POINTER);
  object = &object;
  // Here the activator is built first and only then fails the query for an interface it lacks, so
  // it too must be destroyed again.
  EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<IMFMediaSource>(), &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(CameraLibraryTest, ANewActivatorNamesTheClassAndAsksForAssociatedSources) {
  ComPtr<IMFActivate> activator = Activator();
  GUID clsid{};
  ASSERT_EQ(activator->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_ZarnCamera);
  UINT32 associated = 0;
  ASSERT_EQ(activator->GetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, &associated),
            S_OK);
  EXPECT_EQ(associated, 1u);
  UINT32 count = 0;
  ASSERT_EQ(activator->GetCount(&count), S_OK);
  // Exactly the two attributes that ZarnActivator::Create stores; a third one added there changes
  // this count.
  EXPECT_EQ(count, 2u);

  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(activator.As(&attributes), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(activator.As(&unknown), S_OK);
  ComPtr<IMFMediaSource> not_a_source;
  // The source is reached through ActivateObject, not by querying the activator.
  EXPECT_EQ(activator.As(&not_a_source), E_NOINTERFACE);
  EXPECT_EQ(activator->QueryInterface(IidOf<IMFActivate>(), nullptr), E_POINTER);
}

TEST_F(CameraLibraryTest, ActivationHandsOutOneSourceUntilDetachedOrShutDown) {
  ComPtr<IMFActivate> activator = Activator();
  ComPtr<IMFMediaSource> first = Activate(activator.Get());
  ComPtr<IMFMediaSource> second = Activate(activator.Get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());

  ASSERT_EQ(activator->DetachObject(), S_OK);
  ComPtr<IMFMediaSource> third = Activate(activator.Get());
  // `first` is still referenced, so its address can't have been reused, and a different pointer
  // does mean a new source.
  EXPECT_NE(third.Get(), first.Get());
  // Detaching shut nothing down.
  EXPECT_EQ(first->Start(nullptr, nullptr, nullptr), S_OK);

  ASSERT_EQ(activator->ShutdownObject(), S_OK);
  // The test's own reference keeps `third` alive after the activator shut it down and let go, so
  // the shut-down state can be seen from outside.
  EXPECT_EQ(third->Start(nullptr, nullptr, nullptr), MF_E_SHUTDOWN);
  ComPtr<IMFMediaSource> fourth = Activate(activator.Get());
  EXPECT_NE(fourth.Get(), third.Get());
  EXPECT_EQ(activator->ShutdownObject(), S_OK);
  EXPECT_EQ(activator->ShutdownObject(), S_OK) << "nothing held";
  EXPECT_EQ(activator->DetachObject(), S_OK) << "nothing held";
  // DetachObject made the activator forget this source, so its ShutdownObject calls no longer
  // reach it and the test shuts it down itself.
  first->Shutdown();
}

TEST_F(CameraLibraryTest, AttributesSetBeforeActivationReachTheSource) {
  ComPtr<IMFActivate> activator = Activator();
  const GUID key{0xA1B2C3D4, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Has to come before ActivateObject, which copies the activator's store into the source's when
  // it creates the source. The key is one the activator doesn't know, which shows that the whole
  // store is copied.
  ASSERT_EQ(activator->SetUINT64(key, 0x123456789ull), S_OK);
  ComPtr<IMFMediaSourceEx> source;
  ASSERT_EQ(activator->ActivateObject(IidOf<IMFMediaSourceEx>(), source.PutVoid()), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(source->GetSourceAttributes(attributes.Put()), S_OK);
  UINT64 value = 0;
  EXPECT_EQ(attributes->GetUINT64(key, &value), S_OK);
  EXPECT_EQ(value, 0x123456789ull);
  GUID clsid{};
  // What Create stored itself travels the same way as what was set from outside.
  EXPECT_EQ(attributes->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_ZarnCamera);
  activator->ShutdownObject();
}

TEST_F(CameraLibraryTest, ConcurrentActivationsGetTheSameSource) {
  ComPtr<IMFActivate> activator = Activator();
  constexpr int kThreads = 4;
  std::vector<ComPtr<IMFMediaSource>> sources(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it; each thread writes only its
    // own element of `sources`, so the vector needs no lock.
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all four have, so that the activations start
      // as close together as possible and contend for the activator's mutex.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      activator->ActivateObject(IidOf<IMFMediaSource>(),
                                sources[static_cast<std::size_t>(i)].PutVoid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& source : sources) EXPECT_EQ(source.Get(), sources[0].Get());
  // Four failed activations would leave four equal null pointers and pass the comparison above, so
  // one source must be shown to exist.
  EXPECT_TRUE(sources[0]);
  activator->ShutdownObject();
}

TEST_F(CameraLibraryTest, AnActivatedSourceDeliversSamples) {
  ComPtr<IMFActivate> activator = Activator();
  ComPtr<IMFMediaSource> source = Activate(activator.Get());
  ComPtr<IMFMediaStream> stream = StartSource(source.Get(), nullptr);
  ASSERT_TRUE(stream);
  // Published before the request, so that a new frame is waiting when the sample is filled;
  // otherwise it could come out black.
  HostPublish(Nv12FrameSize(320, 240), 42);
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  ComPtr<IMFSample> sample = NextSample(stream.Get());
  ASSERT_TRUE(sample);
  const std::vector<BYTE> bytes = testing::SampleBytes(sample.Get());
  // An NV12 frame takes one and a half bytes a pixel: 320 x 240 x 3 / 2 = 115200.
  ASSERT_EQ(bytes.size(), Nv12FrameSize(320, 240));
  EXPECT_EQ(bytes[0], 42);
  // The pattern climbs by one a byte from 42 and wraps: 1042 modulo 256 is 18. A byte far from the
  // start shows that more than the first value was copied.
  EXPECT_EQ(bytes[1000], static_cast<BYTE>(42 + 1000));
  activator->ShutdownObject();
}

TEST_F(CameraLibraryTest, LocksKeepTheLibraryLoadedAndMayGoNegative) {
  ComPtr<IClassFactory> factory = Factory();
  // Asked while `factory` is still held, with no lock taken yet.
  EXPECT_EQ(can_unload_now_(), S_OK) << "class objects do not hold the library";
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload_now_(), S_OK);
  // One unlock too many leaves the count at -1, which holds the library too.
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  // Brings the count from -1 back to 0; without it the unload check in TearDown would fail.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload_now_(), S_OK);
}

// Drops the objects one by one, from activator to source to stream, so that at each check the test
// holds just the kind of object named in the message.
TEST_F(CameraLibraryTest, LivingActivatorsSourcesAndStreamsKeepTheLibraryLoaded) {
  ComPtr<IMFActivate> activator = Activator();
  EXPECT_EQ(can_unload_now_(), S_FALSE) << "an activator";
  ComPtr<IMFMediaSource> source = Activate(activator.Get());
  // Goes without ShutdownObject: the destructor only releases its reference, so the source stays
  // usable and can be started below.
  activator.Reset();
  EXPECT_EQ(can_unload_now_(), S_FALSE) << "a source";
  ComPtr<IMFMediaStream> stream = StartSource(source.Get(), nullptr);
  ASSERT_TRUE(stream);
  source->Shutdown();
  source.Reset();
  EXPECT_EQ(can_unload_now_(), S_FALSE) << "a stream whose source is gone";
  stream.Reset();
  // With the last object gone the answer turns to S_OK, which also shows that the shut-down source
  // was really destroyed.
  EXPECT_EQ(can_unload_now_(), S_OK);
}

}  // namespace
}  // namespace zarn

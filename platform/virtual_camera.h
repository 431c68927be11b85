// The virtual-camera facility: IMFVirtualCamera, its enums and
// MFCreateVirtualCamera, which the SDK headers we build with do not declare.
// Written from the public interface documentation; both backends use this one
// declaration. The documentation lists the methods alphabetically; the vtable
// follows the interface definition's order, pinned below slot by slot.
#pragma once

#include <iterator>

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime {
  MFVirtualCameraLifetime_Session = 0,
  MFVirtualCameraLifetime_System = 1,
};
enum MFVirtualCameraAccess {
  MFVirtualCameraAccess_CurrentUser = 0,
  MFVirtualCameraAccess_AllUsers = 1,
};
// The numbers, not the names, are what MFCreateVirtualCamera receives, so an enumerator inserted
// or moved has to stop the build.
static_assert(MFVirtualCameraType_SoftwareCameraSource == 0);
static_assert(MFVirtualCameraLifetime_Session == 0 && MFVirtualCameraLifetime_System == 1);
static_assert(MFVirtualCameraAccess_CurrentUser == 0 && MFVirtualCameraAccess_AllUsers == 1);

// The method list uses this type only through pointers, so a forward declaration is enough.
struct IMFCameraSyncObject;

// slot, name, parameters. Slots 0-2 are IUnknown's and 3-32 IMFAttributes'.
#define ZARN_IMFVIRTUALCAMERA_METHODS(M)                                                      \
  M(33, AddDeviceSourceInfo, (LPCWSTR device_source_info))                                    \
  M(34, AddProperty, (const DEVPROPKEY* key, DEVPROPTYPE type, const BYTE* data, ULONG size)) \
  M(35, AddRegistryEntry,                                                                     \
    (LPCWSTR entry_name, LPCWSTR subkey_path, DWORD type, const BYTE* data, ULONG size))      \
  M(36, Start, (IMFAsyncCallback * callback))                                                 \
  M(37, Stop, ())                                                                             \
  M(38, Remove, ())                                                                           \
  M(39, GetMediaSource, (IMFMediaSource * *source))                                           \
  M(40, SendCameraProperty,                                                                   \
    (REFGUID property_set, ULONG property_id, ULONG property_flags, void* payload,            \
     ULONG payload_size, void* data, ULONG data_size, ULONG* data_written))                   \
  M(41, CreateSyncEvent,                                                                      \
    (REFGUID event_set, ULONG event_id, ULONG event_flags, HANDLE event_handle,               \
     IMFCameraSyncObject * *sync_object))                                                     \
  M(42, CreateSyncSemaphore,                                                                  \
    (REFGUID event_set, ULONG event_id, ULONG event_flags, HANDLE semaphore_handle,           \
     LONG semaphore_adjustment, IMFCameraSyncObject * *sync_object))                          \
  M(43, Shutdown, ())

// The base's methods take the first slots and the eleven declared here follow in the order of the
// list. Callers reach a method by its position in the vtable, so moving an entry makes existing
// calls land on another method.
struct IMFVirtualCamera : IMFAttributes {
// The slot number is dropped here: order alone places a method. M(37, Stop, ()) becomes `virtual
// HRESULT STDMETHODCALLTYPE Stop() = 0;`.
#define ZARN_DECLARE_METHOD(slot, name, parameters) \
  virtual HRESULT STDMETHODCALLTYPE name parameters = 0;
  ZARN_IMFVIRTUALCAMERA_METHODS(ZARN_DECLARE_METHOD)
#undef ZARN_DECLARE_METHOD

 protected:
  // Protected, so that nobody deletes a camera through this interface; its lifetime belongs to
  // AddRef and Release. Not virtual, since a virtual destructor would add vtable entries that the
  // COM interface does not have.
  ~IMFVirtualCamera() = default;
};

namespace zarn::platform::internal {
// The same list expanded a second time, keeping only the numbers: 33, 34 and so on up to 43. One
// list feeds both the declarations and the check, so they cannot drift apart in length or order.
#define ZARN_METHOD_SLOT(slot, name, parameters) slot,
inline constexpr int kVirtualCameraSlots[] = {ZARN_IMFVIRTUALCAMERA_METHODS(ZARN_METHOD_SLOT)};
#undef ZARN_METHOD_SLOT
constexpr bool SlotsFollowAttributes() {
  for (int i = 0; i < static_cast<int>(std::size(kVirtualCameraSlots)); ++i) {
    // 3 slots of IUnknown plus 30 of IMFAttributes: i = 0 must hold 33 and i = 10 must hold 43.
    if (kVirtualCameraSlots[i] != 3 + 30 + i) return false;
  }
  // The loop alone would accept a list that lost its last entry, because 33 to 42 is still
  // consecutive; the count catches that.
  return std::size(kVirtualCameraSlots) == 11;
}
static_assert(SlotsFollowAttributes(),
              "IMFVirtualCamera's methods must sit in slots 33 to 43, in definition order");
}  // namespace zarn::platform::internal

// The identifier that IidOf<IMFVirtualCamera>() yields. A mistyped digit still compiles, but
// QueryInterface matches all 128 bits and would no longer recognise the interface.
ZARN_DECLARE_INTERFACE_ID(IMFVirtualCamera, 0x1C08A864, 0xEF6C, 0x4C75, 0xAF, 0x59, 0x5F, 0x2D,
                          0x68, 0xDA, 0x95, 0x63)

extern "C" HRESULT STDMETHODCALLTYPE
MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                      MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                      const GUID* categories, ULONG category_count, IMFVirtualCamera** camera);

// The Media Foundation interfaces of the stand-in, with their methods in the
// order of the platform's interface definitions (which is the vtable order).
#pragma once

#include "platform/standin/com_base.h"
#include "platform/standin/propvariant.h"

using MediaEventType = DWORD;

// These are the variant tags themselves, so a stored value's vt serves directly as its attribute
// type with no mapping table: a UINT32 attribute has vt 19 (VT_UI4).
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  // A combination of two tags, 0x1000 | 17 = 0x1011, so a test against VT_UI1 alone misses it. The
  // bytes and their count are in the variant's caub member.
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Chooses whose items Compare goes by. On the platform, if ours holds {A, B} and theirs {A, B, C}
// with equal shared values, OUR_ITEMS, INTERSECTION and SMALLER match, while THEIR_ITEMS and
// ALL_ITEMS do not, because C is absent from ours.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// The key-value store that events, media types, descriptors, samples and activation objects
// extend. Its 30 methods follow the three of IUnknown in the vtable, so a derived interface's own
// methods start at slot 33, counting from 0. Adding, removing or reordering a method here shifts
// those slots too, and breaks callers built against the old order.
struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value,
                                                BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs,
                                            MF_ATTRIBUTES_MATCH_TYPE match_type, BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  // The length leaves out the terminating null, but GetString's buffer_size must have room for it:
  // "abc" gives 3 and needs a buffer of 4 characters.
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 buffer_size,
                                              UINT32* length) = 0;
  // The callee allocates here, so by the platform's contract the caller frees the string with
  // CoTaskMemFree. The same holds for GetAllocatedBlob.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                                       UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 buffer_size,
                                            UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  // Queries the stored object for riid, so the caller receives a reference of its own to release.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) = 0;
  // Pairs with UnlockStore. Holding the lock across GetCount and the GetItemByIndex calls keeps
  // another thread from changing the store, and with it the indexes, in between.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  // On the platform this replaces the destination's contents and does not merge: items it held
  // before are gone.
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;

 protected:
  // Protected, so nobody can delete an object through an interface pointer; its lifetime ends
  // through Release. Not virtual, because a virtual destructor would take vtable slots and move
  // the methods of derived interfaces. The other interfaces here follow the same pattern.
  ~IMFAttributes() = default;
};

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extended_type) = 0;
  // Two results are in play: the returned HRESULT says whether the call worked, and *status
  // carries the outcome the event reports.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  // The caller gets a copy and must pass it to PropVariantClear, or a string or object inside it
  // leaks.
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

struct IMFAsyncResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
  // Unlike IMFMediaEvent::GetStatus, the return value is itself the operation's status, so a
  // failure code here means that the operation failed.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  // Returns a borrowed pointer: the caller must not release it, and must add a reference to keep
  // it beyond the result's life.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

 protected:
  ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
  // Optional hints about how to call Invoke. The work queue's Item::Run calls Invoke without
  // asking for them.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
  // The work queue calls this with its mutex released, so the callback may schedule or cancel
  // items itself. With several workers, one callback object queued twice can be in here on two
  // threads at once. The queue drops its reference to the result afterwards, so a callback that
  // keeps the result needs its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;

 protected:
  ~IMFAsyncCallback() = default;
};

struct IMFMediaEventGenerator : IUnknown {
  // With flags 0 this blocks until an event arrives; MF_EVENT_FLAG_NO_WAIT makes it return
  // MF_E_NO_EVENTS_AVAILABLE instead.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  // One request may be pending at a time. On the platform, a second one with the same callback and
  // state gives MF_S_MULTIPLE_BEGIN, with another state MF_E_MULTIPLE_BEGIN, and with another
  // callback MF_E_MULTIPLE_SUBSCRIBERS. The callback must call EndGetEvent before it asks for the
  // next event.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended_type,
                                               HRESULT status, const PROPVARIANT* value) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

// A helper to which an event generator can forward its calls. It is not derived from
// IMFMediaEventGenerator: the first three methods agree, but QueueEvent takes a finished event,
// and QueueEventParamVar is the one that matches the generator's QueueEvent.
struct IMFMediaEventQueue : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extended_type,
                                                       HRESULT status,
                                                       const PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extended_type,
                                                       HRESULT status, IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaEventQueue() = default;
};

struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major_type) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  // Types that differ give S_FALSE, which SUCCEEDED accepts, so compare with S_OK. The flags tell
  // which parts agree: 0x3 means the major and format types match but the format data does not.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, LPVOID value) = 0;

 protected:
  ~IMFMediaType() = default;
};

struct IMFMediaTypeHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type,
                                                         IMFMediaType** closest) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major_type) = 0;

 protected:
  ~IMFMediaTypeHandler() = default;
};

struct IMFStreamDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

struct IMFPresentationDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) = 0;
  // The index is a position from 0 to count - 1, not the number that GetStreamIdentifier returns.
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) = 0;
  // A shallow copy on the platform: stream selection is separate, but both copies refer to the
  // same stream descriptors, so a media type set through one shows in the other.
  virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

struct IMFMediaBuffer : IUnknown {
  // The pointer holds good until the matching Unlock. Writing through it does not change the
  // current length; the writer calls SetCurrentLength for that.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

struct IMF2DBuffer : IUnknown {
  // The pitch is signed, and row r starts at scanline0 + r * pitch. For a bottom-up image of 4
  // rows of 8 bytes, scanline0 is start + 24 and the pitch -8, so row 3 is at start + 0.
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD length) = 0;

 protected:
  ~IMF2DBuffer() = default;
};

struct IMFSample : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
  // Times and durations count units of 100 ns, so a frame at 30 per second lasts about 333,333. A
  // sample without a time answers MF_E_NO_SAMPLE_TIMESTAMP, which differs from a time of 0.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) = 0;

 protected:
  ~IMFSample() = default;
};

struct IMFMediaSource : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
  // Success means only that the start was accepted; completion arrives as a MESourceStarted event.
  virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor,
                                          const GUID* time_format,
                                          const PROPVARIANT* start_position) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
  virtual HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD stream_identifier,
                                                        IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* manager) = 0;

 protected:
  ~IMFMediaSourceEx() = default;
};

struct IMFMediaStream : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
  // The sample comes later, as a MEMediaSample event. A token, if given, is attached to that
  // sample so the caller can match it to its request.
  virtual HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) = 0;

 protected:
  ~IMFMediaStream() = default;
};

// The states IMFMediaStream2 sets and reports.
enum MF_STREAM_STATE {
  MF_STREAM_STATE_STOPPED = 0,
  MF_STREAM_STATE_PAUSED = 1,
  MF_STREAM_STATE_RUNNING = 2,
};

struct IMFGetService : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, LPVOID* object) = 0;

 protected:
  ~IMFGetService() = default;
};

struct IMFActivate : IMFAttributes {
  // On the platform, repeated calls return the same object until ShutdownObject or DetachObject is
  // called.
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};

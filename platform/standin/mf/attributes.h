// Attributes: the stand-in's attribute store, behind MFCreateAttributes and
// inside every object that is "attributes plus something" (media types,
// events, descriptors, samples), which reach it through AttributesForwarder.
//
// Items keep the order in which their keys were first set, which is the order
// GetItemByIndex enumerates. Every method may be called from any thread; one
// recursive mutex guards the items, and LockStore holds that same mutex until
// UnlockStore, so a thread that locked the store can still call its methods.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"
#include "platform/standin/mf/variant.h"

namespace zarn::mf {

class Attributes final : public ComObject<Attributes, Interfaces<IMFAttributes>, IMFAttributes> {
 public:
  using LiveCounter = LiveObjects;

  // Builds an empty store with room for `initial_size` items.
  static HRESULT Create(UINT32 initial_size, IMFAttributes** attributes);

  explicit Attributes(UINT32 initial_size);

  // IMFAttributes
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override;
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match_type,
                                    BOOL* result) override;
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override;
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override;
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override;
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override;
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 buffer_size,
                                      UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 buffer_size,
                                    UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) override;
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override;
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override;
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override;
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override;
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override;
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE LockStore() override;
  HRESULT STDMETHODCALLTYPE UnlockStore() override;
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override;
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;

 private:
  struct Item {
    GUID key;
    Variant value;
  };

  // The item under `key`, or null; the caller holds mutex_.
  const Item* Find(REFGUID key) const;
  // Runs read(value) on the item under `key` if it has type `type`, under the lock.
  template <typename Read>
  HRESULT ReadTyped(REFGUID key, VARTYPE type, Read read);
  // Stores a copy of `value` under `key`, replacing any value there.
  HRESULT Store(REFGUID key, const PROPVARIANT& value);
  // A deep copy of every item, taken under the lock.
  HRESULT Snapshot(std::vector<Item>* items);

  mutable std::recursive_mutex mutex_;
  std::vector<Item> items_;  // guarded by mutex_
  int store_locks_ = 0;      // guarded by mutex_: LockStore calls not yet undone
};

}  // namespace zarn::mf

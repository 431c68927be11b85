// AttributesForwarder<I>: implements the thirty IMFAttributes methods of an
// interface I derived from IMFAttributes by passing each call, arguments
// unchanged, to an attribute store the object owns, and returning its result.
// Objects that are "a bag of attributes plus something" (an activator, a
// virtual camera) derive from it and set store_ when they are built.
#pragma once

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

template <typename I>
class AttributesForwarder : public I {
 public:
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override {
    return store_->GetItem(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    return store_->GetItemType(key, type);
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
    return store_->CompareItem(key, value, result);
  }
  // The store stands on "our" side of the comparison, so a match type that speaks of our items
  // means the items in store_.
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match_type,
                                    BOOL* result) override {
    return store_->Compare(theirs, match_type, result);
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    return store_->GetUINT32(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    return store_->GetUINT64(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
    return store_->GetDouble(key, value);
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    return store_->GetGUID(key, value);
  }
  // The length leaves out the terminating null, while the buffer size given to GetString must
  // include it: a string of 5 characters needs a buffer of 6.
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    return store_->GetStringLength(key, length);
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 buffer_size,
                                      UINT32* length) override {
    return store_->GetString(key, value, buffer_size, length);
  }
  // The store allocates the string and the caller frees it with CoTaskMemFree; this object keeps
  // no track of it.
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                               UINT32* length) override {
    return store_->GetAllocatedString(key, value, length);
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    return store_->GetBlobSize(key, size);
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 buffer_size,
                                    UINT32* size) override {
    return store_->GetBlob(key, buffer, buffer_size, size);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    return store_->GetAllocatedBlob(key, buffer, size);
  }
  // The reference returned in *object belongs to the caller, who must release it.
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) override {
    return store_->GetUnknown(key, riid, object);
  }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override {
    return store_->SetItem(key, value);
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return store_->DeleteItem(key); }
  // This also removes attributes that the deriving class put into the store itself.
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return store_->DeleteAllItems(); }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    return store_->SetUINT32(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    return store_->SetUINT64(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
    return store_->SetDouble(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    return store_->SetGUID(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    return store_->SetString(key, value);
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    return store_->SetBlob(key, buffer, size);
  }
  // The store keeps a reference to the object. Storing something that in turn holds a reference to
  // this object makes a cycle that keeps both alive.
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override {
    return store_->SetUnknown(key, object);
  }
  // The lock covers the attributes in the store, not other fields of the deriving class. Each
  // LockStore needs its own UnlockStore.
  HRESULT STDMETHODCALLTYPE LockStore() override { return store_->LockStore(); }
  HRESULT STDMETHODCALLTYPE UnlockStore() override { return store_->UnlockStore(); }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return store_->GetCount(count); }
  // Indexes hold only while the store is unchanged, so a walk from 0 to GetCount should keep the
  // store locked if other threads may write.
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    return store_->GetItemByIndex(index, key, value);
  }
  // The destination loses its earlier items, and it receives only what is in the store, not other
  // state of the deriving class.
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
    return store_->CopyAllItems(destination);
  }

 protected:
  // Takes no store, which lets ComObject default-construct this base; the deriving class fills
  // store_ afterwards.
  AttributesForwarder() = default;
  // Protected, so outside code cannot delete an object through a pointer to this class; its
  // lifetime is left to the deriving class's Release.
  ~AttributesForwarder() = default;

  // Deriving classes can also read and write attributes here directly, without going through the
  // forwarding methods.
  ComPtr<IMFAttributes> store_;
};

}  // namespace zarn

// The attribute store: typed getters and setters over one list of variants,
// with the result codes the platform gives (missing key, wrong type, short
// buffer, index out of range).
#include "platform/standin/mf/attributes.h"

#include <algorithm>
#include <cwchar>

#include "platform/com_ptr.h"

namespace zarn::mf {
namespace {

// The seven variant types a store may hold. Store turns away the rest, so readers only ever meet
// these.
bool IsAttributeType(VARTYPE type) {
  switch (type) {
    case MF_ATTRIBUTE_UINT32:
    case MF_ATTRIBUTE_UINT64:
    case MF_ATTRIBUTE_DOUBLE:
    case MF_ATTRIBUTE_GUID:
    case MF_ATTRIBUTE_STRING:
    case MF_ATTRIBUTE_BLOB:
    case MF_ATTRIBUTE_IUNKNOWN: return true;
    default: return false;
  }
}

// Reads every item of a store through its interface, holding its lock so the
// count and the items agree.
HRESULT ReadAll(IMFAttributes* store, std::vector<std::pair<GUID, Variant>>* items) {
  HRESULT hr = store->LockStore();
  if (FAILED(hr)) return hr;
  UINT32 count = 0;
  hr = store->GetCount(&count);
  for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
    GUID key;
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = store->GetItemByIndex(i, &key, &value);
    if (SUCCEEDED(hr)) {
      Variant owned;
      hr = owned.CopyFrom(value);
      // The value read is a copy that belongs to this loop, so it is cleared whether or not taking
      // it into owned worked.
      PropVariantClear(&value);
      if (SUCCEEDED(hr)) items->emplace_back(key, std::move(owned));
    }
  }
  // Reached after a failed read as well, because the lock taken above must be undone on each path
  // past it. After a failure, items may hold the entries read so far.
  store->UnlockStore();
  return hr;
}

// Whether every one of `items` is in `other` with an equal value; with
// `skip_missing`, keys that `other` lacks do not count against the match.
HRESULT ItemsMatch(const std::vector<std::pair<GUID, Variant>>& items, IMFAttributes* other,
                   bool skip_missing, BOOL* result) {
  *result = TRUE;
  for (const auto& [key, value] : items) {
    // Passing no value makes GetItem a pure presence test. A missing key that may not be skipped
    // goes on to CompareItem, which in this store answers FALSE without an error and so ends the
    // walk as a mismatch. An empty list never enters the loop and counts as a match.
    const HRESULT present = other->GetItem(key, nullptr);
    if (present == MF_E_ATTRIBUTENOTFOUND && skip_missing) continue;
    BOOL equal = FALSE;
    const HRESULT hr = other->CompareItem(key, value.Get(), &equal);
    if (FAILED(hr)) return hr;
    if (!equal) {
      *result = FALSE;
      return S_OK;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT Attributes::Create(UINT32 initial_size, IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  // The new object is held by a ComPtr until Detach passes its reference to the caller; on failure
  // the out-parameter is not written.
  ComPtr<Attributes> created = Make<Attributes>(initial_size);
  if (!created) return E_OUTOFMEMORY;
  *attributes = created.Detach();
  return S_OK;
}

Attributes::Attributes(UINT32 initial_size) {
  // A hint only: a huge hint must not cost a huge allocation.
  items_.reserve(std::min<UINT32>(initial_size, 64));
}

// A linear scan, which can stop at the first hit because Store keeps keys unique. The pointer
// leads into the vector, so adding or erasing an item may invalidate it; use it only under the
// same hold of the mutex.
const Attributes::Item* Attributes::Find(REFGUID key) const {
  for (const Item& item : items_) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

// The shared path of the typed getters. There is no conversion: GetUINT64 on a key set with
// SetUINT32 gives MF_E_INVALIDTYPE. The callback runs with the mutex held, so strings and blobs it
// reaches through the variant cannot be replaced meanwhile, and its result is returned as it is.
// Getters write their outputs inside the callback, so a missing key or wrong type leaves those
// values unset.
template <typename Read>
HRESULT Attributes::ReadTyped(REFGUID key, VARTYPE type, Read read) {
  std::lock_guard lock(mutex_);
  const Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->value.Get().vt != type) return MF_E_INVALIDTYPE;
  return read(item->value.Get());
}

// The single way into the list for SetItem and the typed setters, so the checks here are what the
// getters rely on.
HRESULT Attributes::Store(REFGUID key, const PROPVARIANT& value) {
  if (!IsAttributeType(value.vt)) return MF_E_INVALIDTYPE;
  // Getters dereference these pointers without testing them. A blob of zero bytes may have a null
  // pointer, and a null VT_UNKNOWN object is accepted too; GetUnknown deals with that one.
  if ((value.vt == VT_CLSID && value.puuid == nullptr) ||
      (value.vt == VT_LPWSTR && value.pwszVal == nullptr) ||
      (value.vt == MF_ATTRIBUTE_BLOB && value.caub.cElems != 0 && value.caub.pElems == nullptr)) {
    return E_INVALIDARG;
  }
  Variant copy;
  // Copied before the lock is taken, so a failed copy leaves the store unchanged and other threads
  // don't wait for the copying.
  const HRESULT hr = copy.CopyFrom(value);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(mutex_);
  for (Item& item : items_) {
    if (item.key == key) {
      // Replacing keeps the item's position, so the index of a key does not move when its value is
      // set again, even to another type.
      item.value = std::move(copy);
      return S_OK;
    }
  }
  items_.push_back(Item{key, std::move(copy)});
  return S_OK;
}

HRESULT Attributes::Snapshot(std::vector<Item>* items) {
  std::lock_guard lock(mutex_);
  items->reserve(items_.size());
  for (const Item& item : items_) {
    Variant copy;
    const HRESULT hr = copy.CopyFrom(item.value.Get());
    // Items copied before the failure stay in the output, so a caller must discard it on an error,
    // as CopyAllItems does.
    if (FAILED(hr)) return hr;
    items->push_back(Item{item.key, std::move(copy)});
  }
  return S_OK;
}

HRESULT Attributes::GetItem(REFGUID key, PROPVARIANT* value) {
  std::lock_guard lock(mutex_);
  const Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  // Without a value to fill, the call only asks whether the key is there.
  if (value == nullptr) return S_OK;
  return item->value.CopyTo(value);
}

HRESULT Attributes::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.Get().vt);
  return S_OK;
}

HRESULT Attributes::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
  if (result == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const Item* item = Find(key);
  // A missing key is not an error here, just not a match.
  *result = (item != nullptr && VariantsEqual(item->value.Get(), value)) ? TRUE : FALSE;
  return S_OK;
}

HRESULT Attributes::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE match_type,
                            BOOL* result) {
  if (theirs == nullptr || result == nullptr) return E_POINTER;
  // This relies on the enum running without gaps from OUR_ITEMS to SMALLER, so each value that
  // passes has a case below.
  if (match_type < MF_ATTRIBUTES_MATCH_OUR_ITEMS || match_type > MF_ATTRIBUTES_MATCH_SMALLER) {
    return E_INVALIDARG;
  }
  // Both sides are read as copies, one store locked at a time, so two threads
  // comparing two stores in opposite directions cannot deadlock.
  std::vector<std::pair<GUID, Variant>> ours;
  std::vector<std::pair<GUID, Variant>> their_items;
  HRESULT hr = ReadAll(this, &ours);
  if (SUCCEEDED(hr)) hr = ReadAll(theirs, &their_items);
  if (FAILED(hr)) return hr;

  // Stays FALSE unless a case runs ItemsMatch. The caller's result is written only once the whole
  // comparison has succeeded.
  BOOL match = FALSE;
  switch (match_type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS: hr = ItemsMatch(ours, theirs, false, &match); break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: hr = ItemsMatch(their_items, this, false, &match); break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
      // Keys are unique, so equal counts plus each of our items found there means the sets are the
      // same. With 3 items against 2, nothing is compared and the answer is FALSE with a success
      // code.
      if (ours.size() == their_items.size()) hr = ItemsMatch(ours, theirs, false, &match);
      break;
    // Only keys present on both sides are compared, so two stores with no key in common match.
    case MF_ATTRIBUTES_MATCH_INTERSECTION: hr = ItemsMatch(ours, theirs, true, &match); break;
    // The shorter list is looked up in the longer one: with 2 items here and 5 there, our 2 decide
    // and the other 3 don't matter.
    case MF_ATTRIBUTES_MATCH_SMALLER:
      // With equal counts either direction gives the same answer.
      hr = ours.size() <= their_items.size() ? ItemsMatch(ours, theirs, false, &match)
                                             : ItemsMatch(their_items, this, false, &match);
      break;
  }
  if (FAILED(hr)) return hr;
  *result = match;
  return S_OK;
}

HRESULT Attributes::GetUINT32(REFGUID key, UINT32* value) {
  if (value == nullptr) return E_POINTER;
  return ReadTyped(key, VT_UI4, [&](const PROPVARIANT& v) {
    *value = v.ulVal;
    return S_OK;
  });
}

HRESULT Attributes::GetUINT64(REFGUID key, UINT64* value) {
  if (value == nullptr) return E_POINTER;
  return ReadTyped(key, VT_UI8, [&](const PROPVARIANT& v) {
    *value = v.uhVal.QuadPart;
    return S_OK;
  });
}

HRESULT Attributes::GetDouble(REFGUID key, double* value) {
  if (value == nullptr) return E_POINTER;
  return ReadTyped(key, VT_R8, [&](const PROPVARIANT& v) {
    *value = v.dblVal;
    return S_OK;
  });
}

HRESULT Attributes::GetGUID(REFGUID key, GUID* value) {
  if (value == nullptr) return E_POINTER;
  // The pointer is known to be non-null, since Store refuses a VT_CLSID without one.
  return ReadTyped(key, VT_CLSID, [&](const PROPVARIANT& v) {
    *value = *v.puuid;
    return S_OK;
  });
}

// The length leaves out the terminating null, so a buffer for GetString needs one character more.
HRESULT Attributes::GetStringLength(REFGUID key, UINT32* length) {
  if (length == nullptr) return E_POINTER;
  return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
    *length = static_cast<UINT32>(std::wcslen(v.pwszVal));
    return S_OK;
  });
}

HRESULT Attributes::GetString(REFGUID key, LPWSTR value, UINT32 buffer_size, UINT32* length) {
  if (value == nullptr) return E_POINTER;
  // For "abc" the count is 3: a buffer of 3 is refused because 3 >= 3, and a buffer of 4 takes the
  // text and its null. A refusal writes neither the buffer nor the length, so callers learn the
  // needed size from GetStringLength.
  return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
    const std::size_t characters = std::wcslen(v.pwszVal);
    // The buffer size counts the terminating null.
    if (characters >= buffer_size) return E_NOT_SUFFICIENT_BUFFER;
    std::wmemcpy(value, v.pwszVal, characters + 1);
    if (length != nullptr) *length = static_cast<UINT32>(characters);
    return S_OK;
  });
}

HRESULT Attributes::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  if (value == nullptr || length == nullptr) return E_POINTER;
  return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
    const std::size_t characters = std::wcslen(v.pwszVal);
    // Allocated with CoTaskMemAlloc because the caller takes ownership and frees it with
    // CoTaskMemFree. The extra character is the terminating null.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((characters + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(copy, v.pwszVal, characters + 1);
    *value = copy;
    *length = static_cast<UINT32>(characters);
    return S_OK;
  });
}

HRESULT Attributes::GetBlobSize(REFGUID key, UINT32* size) {
  if (size == nullptr) return E_POINTER;
  return ReadTyped(key, MF_ATTRIBUTE_BLOB, [&](const PROPVARIANT& v) {
    *size = v.caub.cElems;
    return S_OK;
  });
}

HRESULT Attributes::GetBlob(REFGUID key, UINT8* buffer, UINT32 buffer_size, UINT32* size) {
  if (buffer == nullptr) return E_POINTER;
  return ReadTyped(key, MF_ATTRIBUTE_BLOB, [&](const PROPVARIANT& v) {
    // A blob has no terminator, so a buffer of exactly its size is enough, unlike in GetString.
    if (v.caub.cElems > buffer_size) return E_NOT_SUFFICIENT_BUFFER;
    // An empty blob may have a null pointer, which must not be passed to memcpy even for zero
    // bytes.
    if (v.caub.cElems != 0) std::memcpy(buffer, v.caub.pElems, v.caub.cElems);
    if (size != nullptr) *size = v.caub.cElems;
    return S_OK;
  });
}

HRESULT Attributes::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  if (buffer == nullptr || size == nullptr) return E_POINTER;
  return ReadTyped(key, MF_ATTRIBUTE_BLOB, [&](const PROPVARIANT& v) {
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(v.caub.cElems));
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (v.caub.cElems != 0) std::memcpy(copy, v.caub.pElems, v.caub.cElems);
    *buffer = copy;
    *size = v.caub.cElems;
    return S_OK;
  });
}

HRESULT Attributes::GetUnknown(REFGUID key, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // QueryInterface is called with the mutex held. Because the mutex is recursive, an object that
  // calls back into this store on the same thread does not block itself.
  return ReadTyped(key, VT_UNKNOWN, [&](const PROPVARIANT& v) {
    if (v.punkVal == nullptr) return E_NOINTERFACE;
    return v.punkVal->QueryInterface(riid, object);
  });
}

HRESULT Attributes::SetItem(REFGUID key, REFPROPVARIANT value) { return Store(key, value); }

HRESULT Attributes::DeleteItem(REFGUID key) {
  Variant removed;  // released after the lock, in case its object calls back into us
  std::lock_guard lock(mutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->key == key) {
      removed = std::move(it->value);
      // Later items move down one index, so a caller deleting while it enumerates by index has to
      // allow for the shift.
      items_.erase(it);
      break;
    }
  }
  // Deleting a key that is not there is not an error.
  return S_OK;
}

HRESULT Attributes::DeleteAllItems() {
  // Declared before the guard so that it is destroyed after it: the old values are released once
  // this call has let go of the mutex, as in DeleteItem.
  std::vector<Item> removed;
  std::lock_guard lock(mutex_);
  removed.swap(items_);
  return S_OK;
}

HRESULT Attributes::SetUINT32(REFGUID key, UINT32 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return Store(key, v);
}

HRESULT Attributes::SetUINT64(REFGUID key, UINT64 value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI8;
  v.uhVal.QuadPart = value;
  return Store(key, v);
}

HRESULT Attributes::SetDouble(REFGUID key, double value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return Store(key, v);
}

HRESULT Attributes::SetGUID(REFGUID key, REFGUID value) {
  // The variant needs a pointer to a mutable GUID. Pointing it at this local is enough, because
  // Store makes its own copy before it returns.
  GUID copy = value;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_CLSID;
  v.puuid = &copy;
  return Store(key, v);
}

HRESULT Attributes::SetString(REFGUID key, LPCWSTR value) {
  if (value == nullptr) return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<LPWSTR>(value);  // only read: Store copies it
  return Store(key, v);
}

HRESULT Attributes::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  // A null buffer is allowed for an empty blob only.
  if (buffer == nullptr && size != 0) return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = MF_ATTRIBUTE_BLOB;
  v.caub.cElems = size;
  v.caub.pElems = const_cast<UINT8*>(buffer);  // only read: Store copies it
  return Store(key, v);
}

HRESULT Attributes::SetUnknown(REFGUID key, IUnknown* object) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;  // Store adds its own reference
  return Store(key, v);
}

// Returns with the mutex still held, so other threads block in this store's methods until this
// thread has called UnlockStore as many times as LockStore. The counter is changed only under the
// mutex.
HRESULT Attributes::LockStore() {
  mutex_.lock();
  ++store_locks_;
  return S_OK;
}

HRESULT Attributes::UnlockStore() {
  // The guard takes the recursive mutex once more so the counter can be read. After one LockStore
  // the depth goes from 1 to 2 here, back to 1 at the explicit unlock, and to 0 when the guard
  // ends. A thread without the lock waits here while another holds it.
  std::lock_guard lock(mutex_);
  // Holding the mutex with locks outstanding means this thread made them.
  if (store_locks_ == 0) return E_UNEXPECTED;
  --store_locks_;
  mutex_.unlock();
  return S_OK;
}

HRESULT Attributes::GetCount(UINT32* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *count = static_cast<UINT32>(items_.size());
  return S_OK;
}

HRESULT Attributes::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  std::lock_guard lock(mutex_);
  // Valid indexes run from 0 to the count minus 1, so an empty store refuses even 0.
  if (index >= items_.size()) return E_INVALIDARG;
  const Item& item = items_[index];
  if (value != nullptr) {
    const HRESULT hr = item.value.CopyTo(value);
    if (FAILED(hr)) return hr;
  }
  // Written after the value was copied, so a failed copy leaves the key untouched. Either output
  // may be null if the caller doesn't want it.
  if (key != nullptr) *key = item.key;
  return S_OK;
}

HRESULT Attributes::CopyAllItems(IMFAttributes* destination) {
  if (destination == nullptr) return E_POINTER;
  // Copied out first, so copying into ourselves or into a store that is
  // copying into us never holds two locks at once.
  std::vector<Item> items;
  HRESULT hr = Snapshot(&items);
  if (FAILED(hr)) return hr;
  // Held across the delete and the inserts, so other threads never see the destination empty or
  // half filled while this runs.
  hr = destination->LockStore();
  if (FAILED(hr)) return hr;
  // The destination ends up with exactly our items: what it had is dropped.
  hr = destination->DeleteAllItems();
  for (const Item& item : items) {
    // Stops at the first failure, including that of DeleteAllItems. Items already set stay in the
    // destination, and its old ones are not restored.
    if (FAILED(hr)) break;
    hr = destination->SetItem(item.key, item.value.Get());
  }
  destination->UnlockStore();
  return hr;
}

}  // namespace zarn::mf

// The parameters are in the opposite order to those of Create.
extern "C" HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initial_size) {
  return zarn::mf::Attributes::Create(initial_size, attributes);
}

// Media types: attributes plus the comparison rules that decide whether two
// formats are the same.
#include "platform/standin/mf/media_type.h"

#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/standin/mf/variant.h"

namespace zarn::mf {
namespace {

// Attributes that IsEqual leaves out of the format-data comparison.
bool IgnoredForFormatData(REFGUID key) {
  return key == MF_MT_USER_DATA || key == MF_MT_FRAME_RATE_RANGE_MIN ||
         key == MF_MT_FRAME_RATE_RANGE_MAX;
}

// The items of a type that take part in the format-data comparison.
HRESULT FormatData(IMFMediaType* type, std::vector<std::pair<GUID, Variant>>* items) {
  HRESULT hr = type->LockStore();
  if (FAILED(hr)) return hr;
  UINT32 count = 0;
  hr = type->GetCount(&count);
  for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
    GUID key;
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = type->GetItemByIndex(i, &key, &value);
    if (FAILED(hr)) break;
    if (!IgnoredForFormatData(key)) {
      Variant owned;
      hr = owned.CopyFrom(value);
      if (SUCCEEDED(hr)) items->emplace_back(key, std::move(owned));
    }
    PropVariantClear(&value);
  }
  type->UnlockStore();
  return hr;
}

// Whether every item of `subset` is in `superset` with an equal value.
bool Contains(const std::vector<std::pair<GUID, Variant>>& superset,
              const std::vector<std::pair<GUID, Variant>>& subset) {
  for (const auto& [key, value] : subset) {
    bool found = false;
    for (const auto& [other_key, other_value] : superset) {
      if (other_key == key) {
        found = VariantsEqual(value.Get(), other_value.Get());
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Both lack `key`, or both hold equal values under it.
bool SameItem(IMFAttributes* a, IMFAttributes* b, REFGUID key) {
  PROPVARIANT va;
  PROPVARIANT vb;
  PropVariantInit(&va);
  PropVariantInit(&vb);
  const bool has_a = SUCCEEDED(a->GetItem(key, &va));
  const bool has_b = SUCCEEDED(b->GetItem(key, &vb));
  const bool same = has_a == has_b && (!has_a || VariantsEqual(va, vb));
  PropVariantClear(&va);
  PropVariantClear(&vb);
  return same;
}

}  // namespace

HRESULT MediaType::Create(IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  ComPtr<MediaType> created = Make<MediaType>();
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateAttributes(created->store_.Put(), 0);
  if (FAILED(hr)) return hr;
  *type = created.Detach();
  return S_OK;
}

HRESULT MediaType::GetMajorType(GUID* major_type) {
  if (major_type == nullptr) return E_POINTER;
  return store_->GetGUID(MF_MT_MAJOR_TYPE, major_type);
}

HRESULT MediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  // Uncompressed means every sample stands alone; unset counts as not.
  UINT32 independent = 0;
  if (FAILED(store_->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent))) independent = 0;
  *compressed = independent != 0 ? FALSE : TRUE;
  return S_OK;
}

HRESULT MediaType::IsEqual(IMFMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  // Both types must have a major type to be compared at all.
  GUID ours{};
  GUID theirs{};
  if (FAILED(GetMajorType(&ours)) || FAILED(other->GetMajorType(&theirs))) return E_INVALIDARG;

  DWORD result = 0;
  if (ours == theirs) result |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
  if (SameItem(this, other, MF_MT_SUBTYPE)) result |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;

  std::vector<std::pair<GUID, Variant>> our_data;
  std::vector<std::pair<GUID, Variant>> their_data;
  HRESULT hr = FormatData(this, &our_data);
  if (SUCCEEDED(hr)) hr = FormatData(other, &their_data);
  if (FAILED(hr)) return hr;
  // The type with fewer attributes must be contained in the other.
  const bool data_match = our_data.size() <= their_data.size() ? Contains(their_data, our_data)
                                                               : Contains(our_data, their_data);
  if (data_match) result |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
  if (SameItem(this, other, MF_MT_USER_DATA)) result |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;

  *flags = result;
  constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return result == kAll ? S_OK : S_FALSE;
}

HRESULT MediaType::GetRepresentation(GUID /*representation*/, LPVOID* result) {
  if (result == nullptr) return E_POINTER;
  // No other representation (such as a DirectShow media type) exists here.
  *result = nullptr;
  return MF_E_UNSUPPORTED_REPRESENTATION;
}

HRESULT MediaType::FreeRepresentation(GUID /*representation*/, LPVOID /*value*/) {
  return MF_E_UNSUPPORTED_REPRESENTATION;
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateMediaType(IMFMediaType** type) {
  return zarn::mf::MediaType::Create(type);
}

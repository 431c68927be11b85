// The stream descriptor's media type handler: which types a stream offers
// and which one is current.
#include "platform/standin/mf/media_type_handler.h"

namespace zarn::mf {
namespace {

std::vector<ComPtr<IMFMediaType>> Referenced(DWORD count, IMFMediaType** types) {
  std::vector<ComPtr<IMFMediaType>> held;
  held.reserve(count);
  for (DWORD i = 0; i < count; ++i) held.emplace_back(types[i]);
  return held;
}

}  // namespace

MediaTypeHandler::MediaTypeHandler(DWORD count, IMFMediaType** types)
    : types_(Referenced(count, types)) {}

HRESULT MediaTypeHandler::IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) {
  if (closest != nullptr) *closest = nullptr;
  if (type == nullptr) return E_POINTER;
  // Supported means matching one offered type in major type, subtype and
  // format data; a partial type matches a fuller one it is contained in.
  constexpr DWORD kNeeded = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                            MF_MEDIATYPE_EQUAL_FORMAT_DATA;
  for (const ComPtr<IMFMediaType>& offered : types_) {
    DWORD flags = 0;
    if (SUCCEEDED(type->IsEqual(offered.Get(), &flags)) && (flags & kNeeded) == kNeeded) {
      return S_OK;
    }
  }
  return MF_E_INVALIDMEDIATYPE;
}

HRESULT MediaTypeHandler::GetMediaTypeCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<DWORD>(types_.size());
  return S_OK;
}

HRESULT MediaTypeHandler::GetMediaTypeByIndex(DWORD index, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  if (index >= types_.size()) return MF_E_NO_MORE_TYPES;
  return types_[index].CopyTo(type);
}

HRESULT MediaTypeHandler::SetCurrentMediaType(IMFMediaType* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  current_ = ComPtr<IMFMediaType>(type);
  return S_OK;
}

HRESULT MediaTypeHandler::GetCurrentMediaType(IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!current_) return MF_E_NOT_INITIALIZED;
  return current_.CopyTo(type);
}

HRESULT MediaTypeHandler::GetMajorType(GUID* major_type) {
  if (major_type == nullptr) return E_POINTER;
  ComPtr<IMFMediaType> source;
  {
    std::lock_guard lock(mutex_);
    source = current_;
  }
  // Without a current type, the stream's first offered type tells.
  if (!source && !types_.empty()) source = types_.front();
  if (!source) return MF_E_ATTRIBUTENOTFOUND;
  return source->GetMajorType(major_type);
}

}  // namespace zarn::mf

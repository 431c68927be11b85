// COM basics of the stand-in: the integer types, HRESULT and its codes, GUID,
// IUnknown, IClassFactory and task memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using ULONGLONG = std::uint64_t;
using LONG = std::int32_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using LONGLONG = std::int64_t;
using BOOL = int;
using HRESULT = std::int32_t;
using SIZE_T = std::size_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;

#define STDMETHODCALLTYPE
#define WINAPI
// C linkage leaves the function's name unmangled, so a loader can find it by its plain name.
#define STDAPI extern "C" HRESULT

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set and do not fit a positive 32-bit signed integer; the cast
// from unsigned makes them negative.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// Ends in 14, so it differs from HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), which gives
// 0x80070008; code that compares for one misses the other.
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// Only the sign counts, so S_FALSE (1) is a success too. A bare Win32 error such as
// ERROR_ACCESS_DENIED (5) would also pass as one; convert it with HRESULT_FROM_WIN32 first.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_SET_NOT_FOUND = 1170;

// Reasons DllMain is called for.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

// 0x80070000 combined with the low 16 bits of a Win32 error; 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

// 122 is 0x7A, so this is 0x8007007A.
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes, with no padding between the fields.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field because memcmp cannot run in a constant expression.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

inline constexpr GUID GUID_NULL{};

// Objects are counted by reference: each AddRef, and each interface handed out by QueryInterface,
// is matched by one Release. The order of the methods fixes their vtable slots, so callers and
// implementations must be built with the same order.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so nobody can delete an object through an interface pointer, which would skip the
  // implementing class's destructor; its lifetime is left to Release. Not being virtual, it takes
  // no vtable slot.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  // A non-null outer asks for aggregation; CLASS_E_NOAGGREGATION is the answer of a class that
  // does not support it.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

extern "C" {
// Memory from here may be freed by a different module than the one that allocated it, so it goes
// back through CoTaskMemFree, not free or delete.
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* memory);
// There are no thread notifications to turn off on POSIX systems; succeeds.
BOOL DisableThreadLibraryCalls(HMODULE module);
}

// Device property keys, as the virtual-camera facility takes them.
struct DEVPROPKEY {
  // Keys of one family share this GUID and differ in pid, so both fields must match for two keys
  // to be equal.
  GUID fmtid;
  ULONG pid;
};
using DEVPROPTYPE = ULONG;

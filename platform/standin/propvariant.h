// PROPVARIANT as Media Foundation uses it: the variant types of attribute
// values and event values, with PropVariantInit, PropVariantClear and
// PropVariantCopy.
#pragma once

#include "platform/standin/com_base.h"

using VARTYPE = std::uint16_t;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_R8 = 5,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_I8 = 20,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// A counted array of bytes: the value of a VT_VECTOR | VT_UI1 variant.
struct CAUB {
  ULONG cElems;
  UINT8* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LARGE_INTEGER hVal;
    ULONG ulVal;
    ULARGE_INTEGER uhVal;
    double dblVal;
    CLSID* puuid;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    CAUB caub;
  };
};

using REFPROPVARIANT = const PROPVARIANT&;

// PropVariantClear and PropVariantCopy's answer for a variant type they do not know.
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(*value)); }

extern "C" {
// Frees what the variant holds (string, GUID, bytes) or releases its object,
// and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);
// Deep copy: the destination gets its own string, GUID, bytes or reference.
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source);
}

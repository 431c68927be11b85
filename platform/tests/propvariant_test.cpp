// PROPVARIANT copying and clearing: a copy owns its own string, GUID, bytes
// or reference, and clearing frees or releases it and leaves VT_EMPTY.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/tests/probe.h"

namespace {

// Takes one source of each kind through init, copy, compare and clear. Comparing the pointers as
// well as the contents catches a shallow copy, which would match by content alone.
TEST(PropVariantTest, CopyOwnsItsOwnMemoryAndClearLeavesItEmpty) {
  wchar_t text[] = L"frame";
  GUID guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT8 bytes[] = {9, 8, 7, 6, 5};

  struct Case {
    const char* name;
    // The sources point at stack memory (guid, text, bytes), so only the copies may go to
    // PropVariantClear; clearing a source would free memory the task allocator never gave out.
    PROPVARIANT value;
    // Whether the copy must point at memory of its own rather than the source's.
    bool owns_memory;
  };
  Case cases[] = {
      {"UINT32", {}, false}, {"UINT64", {}, false}, {"INT64", {}, false}, {"double", {}, false},
      {"GUID", {}, true},    {"string", {}, true},  {"blob", {}, true},   {"empty", {}, false},
  };
  cases[0].value.vt = VT_UI4;
  cases[0].value.ulVal = 0xABCDEF01u;
  cases[1].value.vt = VT_UI8;
  cases[1].value.uhVal.QuadPart = 0x1122334455667788ull;
  cases[2].value.vt = VT_I8;
  cases[2].value.hVal.QuadPart = -5;
  cases[3].value.vt = VT_R8;
  cases[3].value.dblVal = 29.97;
  cases[4].value.vt = VT_CLSID;
  cases[4].value.puuid = &guid;
  cases[5].value.vt = VT_LPWSTR;
  cases[5].value.pwszVal = text;
  cases[6].value.vt = VT_VECTOR | VT_UI1;
  cases[6].value.caub.cElems = sizeof(bytes);
  cases[6].value.caub.pElems = bytes;
  cases[7].value.vt = VT_EMPTY;

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PROPVARIANT copy;
    PropVariantInit(&copy);
    // A failed ASSERT returns from the whole test, so the later cases do not run. The switch below
    // reads the union member that the tag selects, which makes a matching tag a precondition for
    // it.
    ASSERT_EQ(PropVariantCopy(&copy, &c.value), S_OK);
    ASSERT_EQ(copy.vt, c.value.vt);
    switch (c.value.vt) {
      case VT_UI4: EXPECT_EQ(copy.ulVal, c.value.ulVal); break;
      case VT_UI8: EXPECT_EQ(copy.uhVal.QuadPart, c.value.uhVal.QuadPart); break;
      case VT_I8: EXPECT_EQ(copy.hVal.QuadPart, c.value.hVal.QuadPart); break;
      case VT_R8: EXPECT_EQ(copy.dblVal, c.value.dblVal); break;
      case VT_CLSID:
        EXPECT_NE(copy.puuid, c.value.puuid);
        EXPECT_TRUE(*copy.puuid == guid);
        break;
      case VT_LPWSTR:
        EXPECT_NE(copy.pwszVal, c.value.pwszVal);
        EXPECT_EQ(std::wstring(copy.pwszVal), std::wstring(text));
        break;
      case VT_VECTOR | VT_UI1:
        EXPECT_NE(copy.caub.pElems, c.value.caub.pElems);
        // The count has to match before memcmp runs, or a copy that is too short would be read
        // past its end.
        ASSERT_EQ(copy.caub.cElems, sizeof(bytes));
        EXPECT_EQ(std::memcmp(copy.caub.pElems, bytes, sizeof(bytes)), 0);
        break;
      // VT_EMPTY has no payload to compare; the tag check above is its whole test.
      default: break;
    }
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
  // The sources are untouched by copying and clearing the copies.
  EXPECT_EQ(std::wstring(text), L"frame");
  EXPECT_EQ(bytes[4], 5);
}

// The count goes 0, 1, 0: a Probe starts with no references, unlike most COM objects, and its
// Release only counts, so reaching zero does not delete the stack object.
TEST(PropVariantTest, CopyOfAnObjectAddsAReferenceAndClearReleasesIt) {
  zarn::testing::Probe probe;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  // A raw pointer stored without AddRef. Clearing `value` as well would release a reference that
  // was never taken and wrap the unsigned count below zero.
  value.punkVal = &probe;
  PROPVARIANT copy;
  PropVariantInit(&copy);
  ASSERT_EQ(PropVariantCopy(&copy, &value), S_OK);
  EXPECT_EQ(copy.punkVal, &probe);
  EXPECT_EQ(probe.References(), 1u);
  EXPECT_EQ(PropVariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(probe.References(), 0u);
}

TEST(PropVariantTest, TaskMemoryAllocatesAndFrees) {
  // Zero is included because CoTaskMemAlloc returns a valid pointer for an empty block, not null.
  constexpr SIZE_T kSizes[] = {0, 1, 17, 4096};
  for (SIZE_T size : kSizes) {
    SCOPED_TRACE(size);
    void* memory = CoTaskMemAlloc(size);
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0x5A, size);
    CoTaskMemFree(memory);
  }
  // Freeing null is allowed and does nothing.
  CoTaskMemFree(nullptr);
}

}  // namespace

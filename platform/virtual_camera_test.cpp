// IMFVirtualCamera's vtable as the compiler lays it out. The header pins its
// own slot numbers at compile time; this checks, independently, where the
// compiler actually puts each method. A wrong slot would call the wrong method
// of the system's camera object.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// Declares IMFVirtualCamera, on both backends.
#include "platform/platform.h"

namespace {

// In the Itanium C++ ABI (g++, clang, mingw-w64) a pointer to a virtual member
// function holds 1 + the method's byte offset in the vtable.
template <typename Method>
std::ptrdiff_t VtableSlot(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t parts[2];
  std::memcpy(parts, &method, sizeof(parts));
  if ((parts[0] & 1) == 0 || parts[1] != 0) return -1;  // not virtual, or adjusted
  return (parts[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct SlotCase {
  const char* method;
  std::ptrdiff_t expected;
  std::ptrdiff_t actual;
};

TEST(VirtualCameraVtable, MethodsSitInDefinitionOrderAfterAttributes) {
  const SlotCase cases[] = {
      // IUnknown and IMFAttributes come first.
      {"AddRef", 1, VtableSlot(&IMFVirtualCamera::AddRef)},
      {"Release", 2, VtableSlot(&IMFVirtualCamera::Release)},
      {"GetItem", 3, VtableSlot(&IMFVirtualCamera::GetItem)},
      {"CopyAllItems", 32, VtableSlot(&IMFVirtualCamera::CopyAllItems)},
      // IMFVirtualCamera's own, in the interface definition's order.
      {"AddDeviceSourceInfo", 33, VtableSlot(&IMFVirtualCamera::AddDeviceSourceInfo)},
      {"AddProperty", 34, VtableSlot(&IMFVirtualCamera::AddProperty)},
      {"AddRegistryEntry", 35, VtableSlot(&IMFVirtualCamera::AddRegistryEntry)},
      {"Start", 36, VtableSlot(&IMFVirtualCamera::Start)},
      {"Stop", 37, VtableSlot(&IMFVirtualCamera::Stop)},
      {"Remove", 38, VtableSlot(&IMFVirtualCamera::Remove)},
      {"GetMediaSource", 39, VtableSlot(&IMFVirtualCamera::GetMediaSource)},
      {"SendCameraProperty", 40, VtableSlot(&IMFVirtualCamera::SendCameraProperty)},
      {"CreateSyncEvent", 41, VtableSlot(&IMFVirtualCamera::CreateSyncEvent)},
      {"CreateSyncSemaphore", 42, VtableSlot(&IMFVirtualCamera::CreateSyncSemaphore)},
      {"Shutdown", 43, VtableSlot(&IMFVirtualCamera::Shutdown)},
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.method;
  }
}

TEST(VirtualCameraVtable, InterfaceIdentifierAndEnumValues) {
  const IID expected{0x1C08A864, 0xEF6C, 0x4C75, {0xAF, 0x59, 0x5F, 0x2D, 0x68, 0xDA, 0x95, 0x63}};
  EXPECT_EQ(std::memcmp(&IidOf<IMFVirtualCamera>(), &expected, sizeof(IID)), 0);
  EXPECT_EQ(static_cast<int>(MFVirtualCameraType_SoftwareCameraSource), 0);
  EXPECT_EQ(static_cast<int>(MFVirtualCameraLifetime_Session), 0);
  EXPECT_EQ(static_cast<int>(MFVirtualCameraLifetime_System), 1);
  EXPECT_EQ(static_cast<int>(MFVirtualCameraAccess_CurrentUser), 0);
  EXPECT_EQ(static_cast<int>(MFVirtualCameraAccess_AllUsers), 1);
}

}  // namespace

// The Windows names that shared code calls, from the SDK headers, plus what
// those headers lack: IidOf<T>, a few attribute GUIDs and the virtual-camera
// facility (platform/virtual_camera.h).
#pragma once

#include <windows.h>
// Media Foundation after windows.h, which it builds on.
#include <devpropdef.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <objbase.h>
#include <propidl.h>

#include <iterator>

// IidOf<T>() is the interface identifier of T.
template <typename T>
const IID& IidOf() {
  return __uuidof(T);
}

// Declares IID_<type> and makes it __uuidof(type).
#define ZARN_DECLARE_INTERFACE_ID(type, data1, data2, data3, ...) \
  inline constexpr IID IID_##type{data1, data2, data3, {__VA_ARGS__}}; \
  __CRT_UUID_DECL(type, data1, data2, data3, __VA_ARGS__)

inline constexpr GUID MF_DEVICESTREAM_IMAGE_STREAM{
    0xA7FFB865, 0xE7B2, 0x43B0, {0x9F, 0x6F, 0x9A, 0xF2, 0xA0, 0xE5, 0x0F, 0xC0}};
inline constexpr GUID MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES{
    0xF0273718, 0x4A4D, 0x4AC5, {0xA1, 0x5D, 0x30, 0x5E, 0xB5, 0xE9, 0x06, 0x67}};

#include "platform/virtual_camera.h"

// The Windows names that shared code calls, from the SDK headers, plus what
// those headers lack: IidOf<T>, a few attribute GUIDs
// (platform/device_attribute_guids.h), the interfaces the camera service asks
// of a source (platform/frame_server_interfaces.h) and the virtual-camera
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
#define ZARN_DECLARE_INTERFACE_ID(type, data1, data2, data3, ...)      \
  inline constexpr IID IID_##type{data1, data2, data3, {__VA_ARGS__}}; \
  __CRT_UUID_DECL(type, data1, data2, data3, __VA_ARGS__)

#include "platform/device_attribute_guids.h"
#include "platform/frame_server_interfaces.h"
#include "platform/virtual_camera.h"

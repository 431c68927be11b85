// Attribute GUIDs of camera sources that the SDK headers we build with do not
// declare, written once from the public Media Foundation documentation for
// both backends. Each backend's windows_api.h includes this after its GUID type.
#pragma once

inline constexpr GUID MF_DEVICESTREAM_IMAGE_STREAM{
    0xA7FFB865, 0xE7B2, 0x43B0, {0x9F, 0x6F, 0x9A, 0xF2, 0xA0, 0xE5, 0x0F, 0xC0}};
inline constexpr GUID MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES{
    0xF0273718, 0x4A4D, 0x4AC5, {0xA1, 0x5D, 0x30, 0x5E, 0xB5, 0xE9, 0x06, 0x67}};

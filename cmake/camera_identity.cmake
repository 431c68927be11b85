# The camera's identity as protocol/camera_identity.h states it, for the
# packages that write it into registrations of their own: ZARN_CAMERA_CLASS_ID
# (braced, upper case) and ZARN_DEFAULT_CAMERA_NAME.
file(STRINGS ${PROJECT_SOURCE_DIR}/protocol/camera_identity.h identity
     REGEX "kCameraClassIdText\\[\\]|kDefaultCameraNameUtf8\\[\\]")
string(REGEX MATCH "{[0-9A-F-]+}" ZARN_CAMERA_CLASS_ID "${identity}")
string(REGEX MATCH "kDefaultCameraNameUtf8\\[\\] = \"([^\"]+)\"" name "${identity}")
set(ZARN_DEFAULT_CAMERA_NAME "${CMAKE_MATCH_1}")
if(NOT ZARN_CAMERA_CLASS_ID OR NOT ZARN_DEFAULT_CAMERA_NAME)
  message(FATAL_ERROR "protocol/camera_identity.h names no class id or default name")
endif()

// The Windows names that shared code calls, as our stand-in provides them on
// POSIX systems. Declarations are written from the public interface
// documentation, and only for what the code uses.
#pragma once

#include "platform/posix/com_base.h"
#include "platform/posix/mf_api.h"
#include "platform/posix/mf_guids.h"
#include "platform/posix/mf_interfaces.h"
#include "platform/posix/propvariant.h"
#include "platform/virtual_camera.h"

// After the GUID type and the Media Foundation interfaces, which they use.
#include "platform/device_attribute_guids.h"
#include "platform/frame_server_interfaces.h"

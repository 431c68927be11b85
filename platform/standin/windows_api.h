// The Windows names that shared code calls, as our stand-in provides them on
// POSIX systems. Declarations are written from the public interface
// documentation, and only for what the code uses.
#pragma once

#include "platform/standin/com_base.h"
#include "platform/standin/mf_api.h"
#include "platform/standin/mf_guids.h"
#include "platform/standin/mf_interfaces.h"
#include "platform/standin/propvariant.h"
#include "platform/virtual_camera.h"

// After the GUID type and the Media Foundation interfaces, which they use.
#include "platform/device_attribute_guids.h"
#include "platform/frame_server_interfaces.h"

// Keeps the interface headers compiling on their own.
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/permissions/permission_gate.h"

#pragma once
// The process-wide manual-reset event meaning that the server is going down: while it is set no
// transaction starts, socket waits give up and a single-lane hold ends.

#include "platform/event.h"

extern platform::Event g_ShutdownEvent;

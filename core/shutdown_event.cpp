/*
 * Creates the shutdown event in manual mode, so one set reaches every waiter.
 */
#include "core/shutdown_event.h"

platform::Event g_ShutdownEvent(platform::Event::ResetMode::Manual, false);

#pragma once
// What the utility library needs from a desktop and cannot have by itself, since it links no window
// system: a process wait that keeps the user-interface thread's windows painted (their input is held
// back until the wait is over), and a move to the desktop's trash. The program installs both once.

namespace platform {

// Installs the Qt process wait and the Qt trash into the utility library (process-wide). The wait pumps
// only on the thread of the Qt application; elsewhere, and without an application, it is the plain
// blocking wait.
void InstallUtilityLibraryDesktopHooks();

}  // namespace platform

#pragma once
// The server's run inside the application: the start, the event loop while the main window is up,
// and the end, which runs whatever way the start went.

#include <string>

class CTerminationSignalRoute;
class CVRMBrackmooreIP_Card50App;

// Starts the application from the command line and runs the event loop until the main window has
// closed; then ends the application. A termination signal that came while a box of the start was up,
// before the main window existed, closes the window that the start went on to make as soon as the
// loop runs. Returns the process's exit code: the event loop's, or 1 when the start failed.
int RunServer(CVRMBrackmooreIP_Card50App& app, const std::string& commandLine, const CTerminationSignalRoute& route,
              bool runningAsService);

#include "shell/run_server.h"

#include "shell/app.h"
#include "shell/termination_signals.h"

#include <QApplication>
#include <QTimer>

int RunServer(CVRMBrackmooreIP_Card50App& app, const std::string& commandLine, const CTerminationSignalRoute& route,
              bool runningAsService) {
    int result = 1;
    if (app.InitInstance(commandLine)) {
        if (route.Signalled()) {
            QTimer::singleShot(0, [&app, runningAsService] { EndOnTerminationSignal(app.MainFrame(), runningAsService); });
        }
        result = QApplication::exec();
    }
    app.ExitInstance();
    return result;
}

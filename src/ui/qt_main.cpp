#include "ui/qt_main.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/main_app.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "ui/qt_event_loop.h"
#include "ui/qt_host.h"

namespace {

constexpr int kExitNoDisplay = 2;

QtMessageHandler g_previousHandler = nullptr;

// Qt gives up on a display it cannot open with a fatal message and an
// abort; the program ends with its own code for "could not start" instead.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& str) {
    if (type == QtFatalMsg) {
        const char* pszDisplay = std::getenv("DISPLAY");
        std::fprintf(stderr, "linkpeek: cannot open the display %s\n",
                     pszDisplay ? pszDisplay : "");
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    if (g_previousHandler) g_previousHandler(type, context, str);
}

}  // namespace

int RunQtApplication(int argc, char** argv) {
    g_previousHandler = qInstallMessageHandler(OnStartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    // Closing the last window must not end the nested runs of the dialogs;
    // the program ends when the main dialog's run returns.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("linkpeek"));
    QApplication::setWindowIcon(CQtHost::AppIcon());

    CEventLoop::Install(std::make_unique<CQtEventLoop>());
    int nExitCode = 0;
    {
        CQtHost host;
        AfxSetHost(&host);
        nExitCode = theApp.InitInstance(argc, argv);
        AfxSetHost(nullptr);
    }
    // The Qt loop goes before Qt does, and without waiting for a helper
    // thread still at work (a name lookup that a finished run left behind):
    // the program ends at once.
    std::unique_ptr<CEventLoop> pQtLoop = CEventLoop::Exchange(CEventLoop::CreatePollLoop());
    CQtEventLoop::Retire(std::unique_ptr<CQtEventLoop>(static_cast<CQtEventLoop*>(pQtLoop.release())));
    return nExitCode;
}

// What the binary looks up when it loads this module.
extern "C" __attribute__((visibility("default"))) int LinkpeekRunQt(int argc, char** argv) {
    return RunQtApplication(argc, argv);
}

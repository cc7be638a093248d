// Picks the host: the Qt one when there is a display to show the dialog on,
// else the headless one (unattended runs from cron, CI, ssh). The Qt host is a
// module loaded only then, so that a run without a display never maps Qt.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#include "platform/async_socket.h"
#include "platform/module.h"

namespace {

void OnFileSizeLimit(int) {}

bool IsSet(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz != nullptr && *psz != '\0';
}

[[maybe_unused]] bool WantsHeadless() {
    const char* pszHeadless = std::getenv("LINKPEEK_HEADLESS");
    if (pszHeadless != nullptr && std::strcmp(pszHeadless, "1") == 0) return true;
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

#ifdef LINKPEEK_QT_MODULE
using RunQt = int (*)(int, char**);

RunQt LoadQtHost(std::string* pstrError) {
    return reinterpret_cast<RunQt>(
        LoadModuleSymbol(LINKPEEK_QT_MODULE, "LinkpeekRunQt", pstrError));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Help, version, the schedule and a bad option need no window and no settings.
    const CCommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    const int nAtOnce = AnswerAtOnce(commandLine);
    if (nAtOnce >= 0) return nAtOnce;
    // While the process has one thread (before Qt, the helpers, the history).
    CAsyncSocket::ReserveDescriptors();
    // A reader of the summary or the JSON that went away (a pipe into head)
    // must not end the run before its settings are written back: the write
    // fails and says so instead. Left as it is for the dialog, whose children
    // (the browser showing a page) take the disposition with them.
    if (commandLine.mode == CCommandLine::Mode::unattended) std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) must not end the run either: a write past
    // it fails with EFBIG and says so. Caught rather than ignored, in the
    // dialog too: a handler goes back to the default in a program started
    // from here, where an ignored signal would stay ignored.
    struct sigaction action {};
    action.sa_handler = OnFileSizeLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
#ifdef LINKPEEK_QT_MODULE
    if (!WantsHeadless()) {
        std::string strError;
        if (RunQt fnRunQt = LoadQtHost(&strError)) return fnRunQt(argc, argv);
        std::fprintf(stderr, "linkpeek: the dialog cannot be shown: %s\n", strError.c_str());
        // An unattended run needs no window: it goes on without one.
        if (commandLine.mode != CCommandLine::Mode::unattended) return 2;
    }
#endif
    return theApp.InitInstance(argc, argv);
}

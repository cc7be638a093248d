// Picks the host: the Qt one when there is a display to show the dialog on,
// else the headless one (unattended runs from cron, CI, ssh).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#ifdef LINKPEEK_HAVE_UI
#include "ui/qt_main.h"
#define LINKPEEK_QT_HOST 1
#endif

namespace {

bool IsSet(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz != nullptr && *psz != '\0';
}

[[maybe_unused]] bool WantsHeadless() {
    const char* pszHeadless = std::getenv("LINKPEEK_HEADLESS");
    if (pszHeadless != nullptr && std::strcmp(pszHeadless, "1") == 0) return true;
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    // Help, version and a bad option need no window and no settings.
    const int nAtOnce = AnswerAtOnce(
        ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)));
    if (nAtOnce >= 0) return nAtOnce;
#ifdef LINKPEEK_QT_HOST
    if (!WantsHeadless()) return RunQtApplication(argc, argv);
#endif
    return theApp.InitInstance(argc, argv);
}

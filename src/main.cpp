// Picks the host: the Qt one when there is a display to show the dialog on,
// else the headless one (unattended runs from cron, CI, ssh). The Qt host is a
// module loaded only then, so that a run without a display never maps Qt.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"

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

#ifdef LINKPEEK_QT_MODULE
using RunQt = int (*)(int, char**);

// The module beside the binary (a build tree), else where it is installed
// (relative to the binary, then where it was meant to go); nowhere else, so
// that nothing outside can put its code in our place.
RunQt LoadQtHost(std::string* pstrError) {
    std::vector<std::string> dirs;
    char szExe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof szExe - 1);
    if (n > 0) {
        const std::string strExe(szExe, static_cast<std::size_t>(n));
        const std::string strDir = strExe.substr(0, strExe.rfind('/'));
        dirs.push_back(strDir);
        dirs.push_back(strDir + "/" LINKPEEK_MODULE_RELDIR);
    }
    dirs.emplace_back(LINKPEEK_MODULE_DIR);
    for (const std::string& strDir : dirs) {
        const std::string strPath = strDir + "/" LINKPEEK_QT_MODULE;
        if (access(strPath.c_str(), F_OK) != 0) continue;
        void* pModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pModule == nullptr) {
            const char* pszError = dlerror();
            *pstrError = pszError ? pszError : strPath;
            return nullptr;
        }
        if (auto fn = reinterpret_cast<RunQt>(dlsym(pModule, "LinkpeekRunQt"))) return fn;
        *pstrError = strPath + " is not the dialog's module";
        return nullptr;
    }
    *pstrError =
        LINKPEEK_QT_MODULE " was found neither beside the program nor in " LINKPEEK_MODULE_DIR;
    return nullptr;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Help, version and a bad option need no window and no settings.
    const CCommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    const int nAtOnce = AnswerAtOnce(commandLine);
    if (nAtOnce >= 0) return nAtOnce;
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

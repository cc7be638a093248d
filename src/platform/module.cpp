/*
 * Lists candidate directories, from the running binary's path and then a compiled-in one, and lets
 * the first that contains the module decide: if loading fails there, later directories are not
 * tried.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

void* LoadModuleSymbol(const char* pszModule, const char* pszSymbol, std::string* pstrError) {
    std::vector<std::string> dirs;
    char szExe[PATH_MAX];
    // readlink adds no terminator, so its result gives the length; on failure only the compiled-in
    // directory is searched.
    const ssize_t n = readlink("/proc/self/exe", szExe, sizeof szExe - 1);
    if (n > 0) {
        const std::string strExe(szExe, static_cast<std::size_t>(n));
        const std::string strDir = strExe.substr(0, strExe.rfind('/'));
        dirs.push_back(strDir);
        dirs.push_back(strDir + "/" LINKPEEK_MODULE_RELDIR);
    }
    dirs.emplace_back(LINKPEEK_MODULE_DIR);
    for (const std::string& strDir : dirs) {
        const std::string strPath = strDir + "/" + pszModule;
        if (access(strPath.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes unresolved functions fail here, where dlerror can explain, not at a later
        // call.
        void* pModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pModule == nullptr) {
            const char* pszError = dlerror();
            *pstrError = pszError ? pszError : strPath;
            return nullptr;
        }
        // The module stays loaded, which keeps the returned address valid.
        if (void* p = dlsym(pModule, pszSymbol)) return p;
        *pstrError = strPath + " is not the module it should be";
        return nullptr;
    }
    *pstrError = std::string(pszModule) + " was found neither beside the program nor in " +
                 LINKPEEK_MODULE_DIR;
    return nullptr;
}

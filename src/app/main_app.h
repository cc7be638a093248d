// CMainApp: the one application object. Holds what the dialogs and the runs
// share: the proxy settings and the credentials (as its two bases, so their
// names read as the application's), the unattended flag, and the settings
// file.
#pragma once

#include <string>

#include "app/command_line.h"
#include "platform/profile.h"
#include "platform/types.h"
#include "retrieval/credentials.h"
#include "retrieval/netrc.h"
#include "retrieval/proxy_settings.h"

class CMainApp : public CProxySettings, public CCredentials {
  public:
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // Runs the whole program; returns the process exit code.
    int InitInstance(int argc, char** argv);
    void ReadProxySettings();

    // Settings file.
    std::string GetProfileString(const char* pszSection, const char* pszKey,
                                 const char* pszDefault = "") const;
    int GetProfileInt(const char* pszSection, const char* pszKey, int nDefault) const;
    void WriteProfileString(const char* pszSection, const char* pszKey,
                            const std::string& strValue);
    void WriteProfileInt(const char* pszSection, const char* pszKey, int nValue);

    // Proxy setters, each writes its key at once.
    void SetProxyServer(const std::string& strServer);
    void SetProxyPort(int nPort);
    BOOL AddNoProxy(std::string& strName);  // lower-cases strName in place
    void RemoveNoProxy(const std::string& strName);

    BOOL m_bUnattended = FALSE;
    CCommandLine m_commandLine;  // what this start of the program was asked
    // When set (>= 0) before the main dialog ends, the program's exit code
    // (1 after "Could not create timer").
    int m_nExitCode = -1;
    CProfile m_profile;
    CNetrc m_netrc;
};

extern CMainApp theApp;

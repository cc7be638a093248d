// CMainApp: the one application object. Holds what the dialogs and the run
// share: the current reference list, the proxy settings, the credentials and
// the unattended flag, and gives access to the settings file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/credential_store.h"
#include "platform/profile.h"
#include "platform/types.h"

class CReferences;
class CAnchor;
class CHost;
class CDialog;

// A server credential belongs to the host-and-port it was entered for and the
// realm that host named (a protection space), never to the realm alone.
struct CAuthKey {
    std::string strHostPort;
    std::string strRealm;
    auto operator<=>(const CAuthKey&) const = default;
};

class CMainApp {
  public:
    CMainApp();
    ~CMainApp();

    // app/main_app.cpp: start-up and the command line.
    // Runs the whole program; returns the process exit code.
    int InitInstance(int argc, char** argv);
    // The arguments joined by single blanks; TRUE for unattended. May show 5008.
    BOOL CheckCommandLine(const std::string& strCommandLine);
    void ReadProxySettings();

    // app/main_app.cpp: settings file.
    std::string GetProfileString(const char* pszSection, const char* pszKey,
                                 const char* pszDefault = "") const;
    int GetProfileInt(const char* pszSection, const char* pszKey, int nDefault) const;
    void WriteProfileString(const char* pszSection, const char* pszKey,
                            const std::string& strValue);
    void WriteProfileInt(const char* pszSection, const char* pszKey, int nValue);

    // app/main_app.cpp: proxy setters, each writes its key at once.
    void SetProxyServer(const std::string& strServer);
    void SetProxyPort(int nPort);
    BOOL AddNoProxy(std::string& strName);  // lower-cases strName in place
    void RemoveNoProxy(const std::string& strName);

    // retrieval/url.cpp
    void GetProxyURL(std::string& strOut) const;
    BOOL IsNoProxyHost(std::string& strHost) const;  // lower-cases strHost in place

    // retrieval/auth.cpp
    void ResetProxyAuth();
    void SetProxyRealm(const std::string& strRealm);
    void LoadAuthSettings();
    void SaveAuthSettings();
    void SaveProxyAuthSettings();
    // "host:port" of the proxy as it is set now (credentials belong to it).
    std::string ProxyHostPort() const;

    std::unique_ptr<CReferences> m_pRefs;
    std::string m_strProxyServer;
    std::string m_strNoProxy;
    int m_nProxyPort = 8080;
    BOOL m_bUnattended = FALSE;

    std::map<CAuthKey, std::string> m_mapAuth;
    BOOL m_bUseProxyAuth = FALSE;
    std::string m_strProxyRealm;
    std::string m_strProxyAuth;
    std::string m_strProxyAuthHost;  // the proxy host:port m_strProxyAuth was entered for

    // Test seams, also set from the environment at start-up: the socket
    // layer's start-up fails (LINKPEEK_TEST_WINSOCK_FAIL=1: message 111, exit 1);
    // no timer can be made (LINKPEEK_TEST_TIMER_FAIL=1; StartTimer asks this).
    BOOL m_bFailWinsockForTesting = FALSE;
    BOOL m_bFailTimerForTesting = FALSE;
    // When set (>= 0) before the main dialog ends, the program's exit code
    // (1 after "Could not create timer").
    int m_nExitCode = -1;
    CProfile m_profile;
    std::unique_ptr<CCredentialStore> m_pCredStore;
    CHost* m_pHost = nullptr;       // not owned; the dialogs' host (Qt or headless)
    CDialog* m_pMainWnd = nullptr;  // not owned; the main dialog while it runs (prompts' parent)
};

extern CMainApp theApp;

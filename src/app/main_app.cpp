#include "app/main_app.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "anchors/browser_profiles.h"
#include "app/dialog_look.h"
#include "app/main_dialog.h"
#include "app/messages.h"
#include "app/run_notification.h"
#include "app/unattended_run.h"
#include "platform/async_socket.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "platform/text.h"
#include "res/dialog_templates.h"
#include "res/strings.h"

CMainApp theApp;

namespace {

constexpr const char* kSectionProxy = "Proxy";
constexpr const char* kKeyProxyServer = "HTTP_Proxy_Server";
constexpr const char* kKeyProxyPort = "HTTP_Proxy_Port";
constexpr const char* kKeyNoProxy = "NoProxy";

// The file name of the running executable: the caption of every message box.
std::string AppNameFrom(const char* pszArgv0) {
    std::string str = pszArgv0 ? pszArgv0 : "";
    auto pos = str.find_last_of('/');
    if (pos != std::string::npos) str.erase(0, pos + 1);
    return str.empty() ? std::string("linkpeek") : str;
}

// Where the entry that starts at nPos and is nLen long lies in the list: TRUE
// only when it is a whole entry (or a run of whole entries), bounded by commas
// or the ends of the text.
bool IsWholeEntry(const std::string& strList, std::size_t nPos, std::size_t nLen) {
    bool bStart = nPos == 0 || strList[nPos - 1] == ',';
    bool bEnd = nPos + nLen == strList.size() || strList[nPos + nLen] == ',';
    return bStart && bEnd;
}

}  // namespace

// The dialogs are built from the application's own templates, from the start.
CMainApp::CMainApp() {
    Attach(&m_profile, this);
    SetDlgTemplates(&AppDlgTemplates());
}
CMainApp::~CMainApp() = default;

int CMainApp::InitInstance(int argc, char** argv) {
    AfxSetAppName(AppNameFrom(argc > 0 ? argv[0] : nullptr));
    m_commandLine =
        ParseCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    const int nAtOnce = AnswerAtOnce(m_commandLine);
    if (nAtOnce >= 0) return nAtOnce;

    m_profile.SetPath(CProfile::DefaultPath());
    // A handler that runs out of memory is abandoned; the user is told.
    SetOutOfMemoryHandler([] { AfxMessageBox(std::string("Out of memory.")); });
    if (!AfxSocketInit()) {
        AfxMessageBox(IDS_WINSOCK_INIT_FAILED);
        return 1;
    }
    // The dialogs' look, read once: the desktop's, or the classic one with
    // the colours of app/dialog_colors.h (the Qt host's to apply).
    AfxGetHost().SetDialogLook(ParseDialogLook(GetProfileString("Main", "DialogStyle")));

    m_bUseProxyAuth = FALSE;
    ReadProxySettings();
    LoadAuthSettings();
    // Where the keyring has nothing, a netrc file may (cron jobs, CI).
    std::string strNetrcWarning;
    if (!m_netrc.Load(&strNetrcWarning) && !strNetrcWarning.empty())
        std::fprintf(stderr, "%s\n", strNetrcWarning.c_str());
    SetNetrc(&m_netrc);

    if (m_commandLine.nMessage != 0) AfxMessageBox(m_commandLine.nMessage);
    m_bUnattended = m_commandLine.mode == CCommandLine::Mode::unattended;

    const bool bHeadless = !AfxGetHost().HasDisplay();
    if (bHeadless && !m_bUnattended) {
        AfxMessageBox(std::string("needs a display, or -u to run unattended"));
        return 2;
    }

    int nExitCode = 0;
    bool bNotify = false;
    CProgressCounts notifyCounts;
    std::string strNotifyPage;
    if (bHeadless) {
        // Nobody could act on a dialog without a display: the run goes on
        // without one, and ends the program when it ends.
        CUnattendedRun run(m_commandLine);
        nExitCode = run.Run();
        if (m_commandLine.bNotify &&
            run.Session().GetOutcome() == CRunSession::Outcome::RunFinished) {
            notifyCounts = run.Session().Counts();
            strNotifyPage = run.Session().WrittenPage();
            bNotify = true;
        }
    } else {
        // "linkpeek firefox": a browser's short name alone opens the dialog
        // with it in the anchor field, as a file given would be.
        if (!m_bUnattended && m_commandLine.nMessage == 0 && m_commandLine.strAnchorFile.empty() &&
            argc == 2 && IsBrowserName(argv[1]))
            m_commandLine.strAnchorFile = argv[1];
        CMainDialog dlg;
        dlg.m_bUnattended = m_bUnattended;
        dlg.m_pCommandLine = &m_commandLine;
        dlg.DoModal();
        if (m_bUnattended) {
            const CRunSession& session = dlg.Session();
            if (session.GetOutcome() != CRunSession::Outcome::RunFinished) {
                nExitCode = 2;
            } else if (m_commandLine.bFailOnError && session.FailedLinks() > 0) {
                nExitCode = 3;
            }
            // Unsaved settings are a failure too: the next run would start
            // from the date before this one.
            if (dlg.m_bSettingsNotSaved) nExitCode = 2;
            if (m_commandLine.bNotify &&
                session.GetOutcome() == CRunSession::Outcome::RunFinished) {
                notifyCounts = session.Counts();
                strNotifyPage = session.WrittenPage();
                bNotify = true;
            }
        }
    }
    // Once the run is gone (settings written back, history closed): the
    // notice may wait a while for the user.
    if (bNotify) NotifyRunResult(notifyCounts, strNotifyPage);
    if (m_nExitCode >= 0) nExitCode = m_nExitCode;
    return nExitCode;
}

void CMainApp::ReadProxySettings() {
    m_strProxyServer = GetProfileString(kSectionProxy, kKeyProxyServer);
    m_nProxyPort = GetProfileInt(kSectionProxy, kKeyProxyPort, 8080);
    m_strNoProxy = GetProfileString(kSectionProxy, kKeyNoProxy);
}

std::string CMainApp::GetProfileString(const char* pszSection, const char* pszKey,
                                       const char* pszDefault) const {
    return m_profile.GetString(pszSection, pszKey, pszDefault ? pszDefault : "");
}

int CMainApp::GetProfileInt(const char* pszSection, const char* pszKey, int nDefault) const {
    return m_profile.GetInt(pszSection, pszKey, nDefault);
}

void CMainApp::WriteProfileString(const char* pszSection, const char* pszKey,
                                  const std::string& strValue) {
    m_profile.WriteString(pszSection, pszKey, strValue);
}

void CMainApp::WriteProfileInt(const char* pszSection, const char* pszKey, int nValue) {
    m_profile.WriteInt(pszSection, pszKey, nValue);
}

void CMainApp::SetProxyServer(const std::string& strServer) {
    m_strProxyServer = strServer;
    WriteProfileString(kSectionProxy, kKeyProxyServer, m_strProxyServer);
}

void CMainApp::SetProxyPort(int nPort) {
    m_nProxyPort = nPort;
    WriteProfileInt(kSectionProxy, kKeyProxyPort, m_nProxyPort);
}

BOOL CMainApp::AddNoProxy(std::string& strName) {
    if (strName.empty()) return TRUE;
    strName = LowerAscii(strName);
    // Anywhere in the text, commas included: so a later removal finds the
    // entry itself first.
    if (m_strNoProxy.find(strName) != std::string::npos) return FALSE;
    if (!m_strNoProxy.empty()) m_strNoProxy += ',';
    m_strNoProxy += strName;
    WriteProfileString(kSectionProxy, kKeyNoProxy, m_strNoProxy);
    return TRUE;
}

void CMainApp::RemoveNoProxy(const std::string& strName) {
    if (strName.empty()) return;
    // The first occurrence that is a whole entry: in a list edited by hand the
    // name may occur earlier inside another entry ("net" in "intranet,net"),
    // and cutting there would lose that entry.
    std::size_t nPos = m_strNoProxy.find(strName);
    while (nPos != std::string::npos && !IsWholeEntry(m_strNoProxy, nPos, strName.size()))
        nPos = m_strNoProxy.find(strName, nPos + 1);
    if (nPos == std::string::npos) return;
    std::size_t nEnd = nPos + strName.size();
    if (nPos > 0)
        --nPos;  // the comma before the entry
    else if (nEnd < m_strNoProxy.size())
        ++nEnd;  // the first entry: the comma after it
    m_strNoProxy.erase(nPos, nEnd - nPos);
    WriteProfileString(kSectionProxy, kKeyNoProxy, m_strNoProxy);
}

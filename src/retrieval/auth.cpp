// Basic authentication: which requests carry a credential line, where the
// credential text comes from (memory, the credential store, or the user), and
// keeping it between starts.
//
// A server credential belongs to a protection space: the host-and-port of the
// link's own URL together with the realm that host named. It is never sent to
// another host, even one that names the same realm. A proxy credential belongs
// to the proxy host:port it was entered for and is only ever sent there.
// Credential texts never go to the trace or the settings file.
#include <strings.h>
#include <cctype>

#include "anchors/anchor.h"
#include "app/main_app.h"
#include "platform/trace.h"
#include "app/auth_dialog.h"
#include "retrieval/base64.h"
#include "retrieval/url.h"

namespace {

constexpr const char* kServerSection = "WWW-Authentication";
constexpr const char* kProxySection = "Proxy-Authentication";
constexpr const char* kUseProxyAuthKey = "UseProxyAuthentication";

std::string Lower(std::string str) {
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

// The host-and-port part of a URL as written ("h:8080" of "http://h:8080/x"),
// lower-cased since host names are.
std::string HostPortOf(const std::string& strURL) {
    return AuthHostOf(strURL);
}

CCredentialStore& Store() {
    if (!theApp.m_pCredStore) theApp.m_pCredStore = CCredentialStore::CreateDefault();
    return *theApp.m_pCredStore;
}

// Asks the user for a user name and password; TRUE with the credential text
// (user name, ":", password, in Base64) on OK, FALSE on Cancel.
BOOL PromptCredential(const std::string& strCaption, CAnchor* pAnchor, std::string& strCred) {
    CAuthDialog dlg(theApp.m_pMainWnd);
    dlg.m_strRealm = strCaption;
    dlg.m_pAnchor = pAnchor;
    if (dlg.DoModal() != IDOK) return FALSE;
    strCred = Base64Encode(dlg.m_strUserName + ":" + dlg.m_strPassword);
    return TRUE;
}

// Credential texts found as plain values in the settings file (an old form)
// name no host, so they are not used; they are left where they are.
void TracePlainValues(const char* pszSection) {
    int nPlain = 0;
    for (const std::string& strName : theApp.m_profile.GetKeyNames(pszSection)) {
        if (strcasecmp(strName.c_str(), kUseProxyAuthKey) == 0) continue;
        if (!theApp.m_profile.GetString(pszSection, strName).empty()) ++nPlain;
    }
    if (nPlain > 0)
        Trace("settings file: %d credential value(s) in section [%s] not used (they name no host)",
              nPlain, pszSection);
}

void TraceNotSaved(const char* pszWhat) {
    if (!Store().IsPersistent()) Trace("%s credentials kept in memory only: not saved", pszWhat);
}

}  // namespace

BOOL CAnchor::NeedsAuth() const {
    // After a move to another server the line waits until that server asks.
    return m_bAuth && AuthHostOf(m_strURL) == m_strAuthHost;
}

BOOL CAnchor::GetAuth(std::string& strOut) {
    strOut.clear();
    const CAuthKey key{HostPortOf(m_strURL), m_strRealm};
    // Asked again after credentials were sent: they were refused. Only the
    // copy in memory goes; the stored one stays until new ones are entered.
    if (m_bAuthTried) theApp.m_mapAuth.erase(key);
    if (auto it = theApp.m_mapAuth.find(key); it != theApp.m_mapAuth.end()) {
        strOut = it->second;
        return TRUE;
    }
    if (theApp.m_bUnattended) return FALSE;
    std::string strCred;
    if (!PromptCredential(m_strRealm, this, strCred)) return FALSE;
    theApp.m_mapAuth[key] = strCred;
    strOut = strCred;
    theApp.SaveAuthSettings();
    return TRUE;
}

BOOL CAnchor::NeedsProxyAuth() const {
    return m_bViaProxy && theApp.m_bUseProxyAuth;
}

BOOL CAnchor::GetProxyAuth(std::string& strOut) {
    strOut.clear();
    const std::string strProxy = theApp.ProxyHostPort();
    if (theApp.m_strProxyAuthHost != strProxy) {
        // The proxy has been changed since the credential was had: what is
        // held belongs to the other one. Take this proxy's from the store.
        theApp.m_strProxyAuth.clear();
        theApp.m_strProxyAuthHost = strProxy;
        for (const CCredential& cred : Store().Load(kProxySection)) {
            if (cred.strHostPort != strProxy) continue;
            theApp.m_strProxyRealm = cred.strRealm;
            theApp.m_strProxyAuth = cred.strSecret;
            break;
        }
    }
    if (!theApp.m_strProxyAuth.empty()) {
        strOut = theApp.m_strProxyAuth;
        return TRUE;
    }
    if (theApp.m_bUnattended) return FALSE;
    std::string strCred;
    if (!PromptCredential(theApp.m_strProxyRealm, this, strCred)) return FALSE;
    theApp.m_strProxyAuth = strCred;
    theApp.m_strProxyAuthHost = strProxy;
    strOut = strCred;
    theApp.SaveProxyAuthSettings();
    return TRUE;
}

void CMainApp::ResetProxyAuth() {
    m_bUseProxyAuth = TRUE;
    // The current proxy refused (or wants) credentials: ask anew, not the store.
    m_strProxyAuth.clear();
    m_strProxyAuthHost = ProxyHostPort();
}

void CMainApp::SetProxyRealm(const std::string& strRealm) {
    m_strProxyRealm = strRealm;
}

std::string CMainApp::ProxyHostPort() const {
    return Lower(m_strProxyServer) + ":" + std::to_string(m_nProxyPort);
}

void CMainApp::LoadAuthSettings() {
    m_strProxyRealm.clear();
    m_strProxyAuth.clear();
    m_strProxyAuthHost = ProxyHostPort();
    m_bUseProxyAuth = m_profile.GetInt(kProxySection, kUseProxyAuthKey, 0) != 0 ? TRUE : FALSE;
    TracePlainValues(kProxySection);
    TracePlainValues(kServerSection);

    CCredentialStore& store = Store();
    if (m_bUseProxyAuth) {
        // The store hands out the newest first.
        for (const CCredential& cred : store.Load(kProxySection)) {
            if (cred.strHostPort != m_strProxyAuthHost) continue;
            m_strProxyRealm = cred.strRealm;
            m_strProxyAuth = cred.strSecret;
            break;
        }
    }
    for (const CCredential& cred : store.Load(kServerSection))
        if (!cred.strSecret.empty())
            m_mapAuth.emplace(CAuthKey{cred.strHostPort, cred.strRealm}, cred.strSecret);
}

void CMainApp::SaveAuthSettings() {
    CCredentialStore& store = Store();
    for (const auto& [key, strCred] : m_mapAuth)
        store.Save({kServerSection, key.strHostPort, key.strRealm, strCred});
    TraceNotSaved("server");
}

void CMainApp::SaveProxyAuthSettings() {
    m_profile.WriteInt(kProxySection, kUseProxyAuthKey, m_bUseProxyAuth ? 1 : 0);
    if (!m_bUseProxyAuth || m_strProxyAuth.empty()) return;
    Store().Save({kProxySection, m_strProxyAuthHost, m_strProxyRealm, m_strProxyAuth});
    TraceNotSaved("proxy");
}

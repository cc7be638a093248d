#include "retrieval/credentials.h"

#include <optional>

#include "retrieval/host_port.h"
#include "retrieval/netrc.h"
#include "retrieval/protection_space.h"
#include "retrieval/url.h"

#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "retrieval/proxy_settings.h"

namespace {

// The two section names serve both as sections of the settings file and as the kind under which
// the store keeps a credential.
constexpr const char* kServerSection = "WWW-Authentication";
constexpr const char* kProxySection = "Proxy-Authentication";
constexpr const char* kUseProxyAuthKey = "UseProxyAuthentication";

}  // namespace

// Either pointer may be null: without a profile the proxy flag is neither read nor written, and
// without proxy settings the current proxy is an empty string. Both objects are used later through
// these pointers and must outlive that use.
void CCredentials::Attach(CProfile* pProfile, const CProxySettings* pProxy) {
    m_pProfile = pProfile;
    m_pProxy = pProxy;
}

CCredentialStore& CCredentials::Store() {
    if (!m_pCredStore) m_pCredStore = CCredentialStore::CreateDefault();
    return *m_pCredStore;
}

std::string CCredentials::CurrentProxy() const {
    return m_pProxy != nullptr ? m_pProxy->ProxyHostPort() : std::string();
}

// A refusal drops the held credential only if strRefused is empty or equals the text held. If a
// new one was remembered meanwhile, it differs from the refused text and is returned for a try.
// The store's copy is not touched.
BOOL CCredentials::FindServer(const CAuthKey& key, BOOL bRefused, std::string& strOut,
                              const std::string& strRefused) {
    strOut.clear();
    auto it = m_mapAuth.find(key);
    if (bRefused && it != m_mapAuth.end() && (strRefused.empty() || it->second == strRefused)) {
        m_mapAuth.erase(it);
        it = m_mapAuth.end();
    }
    if (it == m_mapAuth.end()) return FALSE;
    strOut = it->second;
    return TRUE;
}

// Overwrites the entry for this key, then saves the whole map, not just that entry.
void CCredentials::RememberServer(const CAuthKey& key, const std::string& strCred) {
    m_mapAuth[key] = strCred;
    SaveAuthSettings();
}

// Expects m_strProxyAuthHost to be set already. Without a match the realm and credential stay as
// they were, so callers clear the credential first.
void CCredentials::LoadProxyCredential() {
    // The store hands out the newest first.
    for (const CCredential& cred : Store().Load(kProxySection)) {
        if (cred.strHostPort != m_strProxyAuthHost) continue;
        m_strProxyRealm = cred.strRealm;
        m_strProxyAuth = cred.strSecret;
        break;
    }
}

BOOL CCredentials::FindProxy(std::string& strOut) {
    strOut.clear();
    const std::string strProxy = CurrentProxy();
    if (m_strProxyAuthHost != strProxy) {
        // The proxy has been changed since the credential was had: what is
        // held belongs to the other one.
        m_strProxyAuth.clear();
        m_strProxyAuthHost = strProxy;
        LoadProxyCredential();
    }
    if (m_strProxyAuth.empty()) return FALSE;
    strOut = m_strProxyAuth;
    return TRUE;
}

void CCredentials::RememberProxy(const std::string& strCred) {
    m_strProxyAuth = strCred;
    m_strProxyAuthHost = CurrentProxy();
    SaveProxyAuthSettings();
}

namespace {

// The netrc credential of a host-and-port ("host:port", "[::1]:8080").
BOOL FindNetrcLogin(const CNetrc* pNetrc, const std::string& strHostPort, long nDefaultPort,
                    std::string& strOut) {
    strOut.clear();
    std::string strHost;
    long nPort = 0;
    if (pNetrc == nullptr || !SplitHostPort(strHostPort, nDefaultPort, &strHost, &nPort))
        return FALSE;
    std::optional<CNetrcLogin> login = pNetrc->Find(strHost, static_cast<int>(nPort));
    if (!login) return FALSE;
    strOut = login->CredentialText();
    return TRUE;
}

}  // namespace

BOOL CCredentials::FindServerNetrc(const std::string& strURL, std::string& strOut) const {
    const long nDefaultPort = EqualNoCase(SplitURL(strURL, URL_SCHEME), "https") ? 443 : 80;
    return FindNetrcLogin(m_pNetrc, LowerAscii(SplitURL(strURL, URL_HOST)), nDefaultPort, strOut);
}

// Notes the proxy once a login is found and returns FALSE when asked again for the same one, so a
// refused login is not offered over and over. The login is also put in memory, where FindProxy
// finds it.
BOOL CCredentials::FindProxyNetrc(std::string& strOut) {
    strOut.clear();
    const std::string strProxy = CurrentProxy();
    if (strProxy.empty() || m_strNetrcProxyTried == strProxy) return FALSE;
    if (!FindNetrcLogin(m_pNetrc, strProxy, 8080, strOut)) return FALSE;
    m_strNetrcProxyTried = strProxy;
    m_strProxyAuth = strOut;
    m_strProxyAuthHost = strProxy;
    return TRUE;
}

void CCredentials::ResetProxyAuth() {
    m_bUseProxyAuth = TRUE;
    // The current proxy refused (or wants) credentials: ask anew, not the store.
    m_strProxyAuth.clear();
    // With the host set to the current proxy, FindProxy sees no change and does not load the
    // refused credential from the store again.
    m_strProxyAuthHost = CurrentProxy();
}

void CCredentials::SetProxyRealm(const std::string& strRealm) {
    m_strProxyRealm = strRealm;
}

std::string CCredentials::ProxySpace() const {
    return "http://" + CurrentProxy();
}

namespace {

// Credential texts found as plain values in the settings file (an old form)
// name no host, so they are not used; they are left where they are.
void TracePlainValues(const CProfile& profile, const char* pszSection) {
    int nPlain = 0;
    for (const std::string& strName : profile.GetKeyNames(pszSection)) {
        // The flag shares its section with the old credential values and must not be counted as
        // one.
        if (EqualNoCase(strName, kUseProxyAuthKey)) continue;
        if (!profile.GetString(pszSection, strName).empty()) ++nPlain;
    }
    if (nPlain > 0)
        Trace("settings file: %d credential value(s) in section [%s] not used (they name no host)",
              nPlain, pszSection);
}

}  // namespace

void CCredentials::LoadAuthSettings() {
    m_strProxyRealm.clear();
    m_strProxyAuth.clear();
    m_strProxyAuthHost = CurrentProxy();
    m_bUseProxyAuth = FALSE;
    if (m_pProfile != nullptr) {
        m_bUseProxyAuth =
            m_pProfile->GetInt(kProxySection, kUseProxyAuthKey, 0) != 0 ? TRUE : FALSE;
        TracePlainValues(*m_pProfile, kProxySection);
        TracePlainValues(*m_pProfile, kServerSection);
    }
    if (m_bUseProxyAuth) LoadProxyCredential();
    int nUnusable = 0;
    for (const CCredential& cred : Store().Load(kServerSection)) {
        if (cred.strSecret.empty()) continue;
        // An item saved before items named their scheme cannot tell whether
        // it was given for http or for https. It counts for https only: sent
        // over TLS a password meant for plain http leaks nothing, while the
        // other way round anyone on the way could read it.
        const std::string strScheme = cred.strScheme.empty() ? "https" : LowerAscii(cred.strScheme);
        const std::string strSpace = strScheme == "http" || strScheme == "https"
                                         ? ProtectionSpace(strScheme, cred.strHostPort)
                                         : std::string();
        if (strSpace.empty()) {
            ++nUnusable;
            continue;
        }
        // The newest first: of two items for the same space the later wins.
        m_mapAuth.emplace(CAuthKey{strSpace, cred.strRealm}, cred.strSecret);
    }
    if (nUnusable > 0)
        Trace("credential store: %d server item(s) naming no http or https server not used",
              nUnusable);
}

void CCredentials::SaveAuthSettings() {
    CCredentialStore& store = Store();
    for (const auto& [key, strCred] : m_mapAuth) {
        std::string strScheme, strHostPort;
        if (!SplitProtectionSpace(key.strSpace, &strScheme, &strHostPort)) continue;
        store.Save({kServerSection, strHostPort, key.strRealm, strCred, strScheme});
    }
    if (!store.IsPersistent()) Trace("server credentials kept in memory only: not saved");
}

void CCredentials::SaveProxyAuthSettings() {
    if (m_pProfile != nullptr)
        m_pProfile->WriteInt(kProxySection, kUseProxyAuthKey, m_bUseProxyAuth ? 1 : 0);
    // The flag is written before this check, so switching proxy authentication off is recorded
    // although no credential is saved.
    if (!m_bUseProxyAuth || m_strProxyAuth.empty()) return;
    Store().Save({kProxySection, m_strProxyAuthHost, m_strProxyRealm, m_strProxyAuth});
    if (!Store().IsPersistent()) Trace("proxy credentials kept in memory only: not saved");
}

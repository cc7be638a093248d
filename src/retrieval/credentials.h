// CCredentials: the Basic credential texts a run may send, and keeping them
// between starts. A credential text is the Base64 of "user:password".
//
// A server credential belongs to a protection space: the scheme, host and
// port of the link's URL ("https://host:443", protection_space.h) together
// with the realm that server named. It is never sent to another server, even
// one that names the same realm, and never by another scheme: what was given
// for https does not go out over plain http to the same host. A proxy
// credential belongs to the proxy host:port it was entered for (the proxy is
// always spoken to in plain http) and is only ever sent there. Credential
// texts live in memory and in the credential store, never in the settings
// file or the trace; the settings file holds only the "UseProxyAuthentication"
// switch.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/types.h"

class CNetrc;
class CProfile;
class CProxySettings;

struct CAuthKey {
    std::string strSpace;  // ProtectionSpaceOf the server's URL
    std::string strRealm;
    auto operator<=>(const CAuthKey&) const = default;
};

class CCredentials {
  public:
    // The settings file (for the proxy switch) and the proxy settings (whose
    // proxy a proxy credential belongs to); both outlive this object.
    void Attach(CProfile* pProfile, const CProxySettings* pProxy);

    // The credential held for a protection space. bRefused: the one held was
    // sent and refused, so it goes first (from memory only; the stored one
    // stays until new ones are entered).
    // strRefused: the credential the refused attempt carried, when known; a
    // newer one held since (another link's prompt answered meanwhile) stays.
    BOOL FindServer(const CAuthKey& key, BOOL bRefused, std::string& strOut,
                    const std::string& strRefused = {});
    // Holds and saves what the user entered for a protection space.
    void RememberServer(const CAuthKey& key, const std::string& strCred);
    // The credential of the proxy as it is set now, from memory or the store.
    BOOL FindProxy(std::string& strOut);
    void RememberProxy(const std::string& strCred);

    // Logins of a netrc file, for where nothing is held: a server's entry is
    // offered until that server refuses it (and never held), the proxy's once
    // (its credential is then held in memory, never stored). Not owned; may
    // be null.
    void SetNetrc(const CNetrc* pNetrc) { m_pNetrc = pNetrc; }
    // The entry of the server of strURL (its host as the URL writes it, its
    // port or the scheme's).
    BOOL FindServerNetrc(const std::string& strURL, std::string& strOut) const;
    BOOL FindProxyNetrc(std::string& strOut);

    // The proxy asked (407): from now on every request through it carries
    // credentials, and the ones held are forgotten.
    void ResetProxyAuth();
    void SetProxyRealm(const std::string& strRealm);
    // Where a proxy credential goes, as the prompt names it: "http://host:port".
    std::string ProxySpace() const;
    void LoadAuthSettings();
    void SaveAuthSettings();
    void SaveProxyAuthSettings();
    CCredentialStore& Store();

    std::map<CAuthKey, std::string> m_mapAuth;
    BOOL m_bUseProxyAuth = FALSE;
    std::string m_strProxyRealm;
    std::string m_strProxyAuth;
    std::string m_strProxyAuthHost;  // the proxy host:port m_strProxyAuth was entered for
    std::unique_ptr<CCredentialStore> m_pCredStore;

  private:
    std::string CurrentProxy() const;
    // Takes the current proxy's credential from the store.
    void LoadProxyCredential();

    CProfile* m_pProfile = nullptr;
    const CProxySettings* m_pProxy = nullptr;
    const CNetrc* m_pNetrc = nullptr;
    std::string m_strNetrcProxyTried;  // the proxy whose netrc entry was given
};

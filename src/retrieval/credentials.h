// CCredentials: the Basic credential texts a run may send, and keeping them
// between starts. A credential text is the Base64 of "user:password".
//
// A server credential belongs to a protection space: the host-and-port of the
// link's URL together with the realm that host named. It is never sent to
// another host, even one that names the same realm. A proxy credential
// belongs to the proxy host:port it was entered for and is only ever sent
// there. Credential texts live in memory and in the credential store, never
// in the settings file or the trace; the settings file holds only the
// "UseProxyAuthentication" switch.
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
    std::string strHostPort;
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
    // offered until that server refuses it, the proxy's once (its
    // credential is then held in memory, never stored). Not owned; may be null.
    void SetNetrc(const CNetrc* pNetrc) { m_pNetrc = pNetrc; }
    // strHostPort as the URL writes it; nDefaultPort that of the URL's scheme.
    BOOL FindServerNetrc(const std::string& strHostPort, long nDefaultPort,
                         std::string& strOut) const;
    BOOL FindProxyNetrc(std::string& strOut);

    // The proxy asked (407): from now on every request through it carries
    // credentials, and the ones held are forgotten.
    void ResetProxyAuth();
    void SetProxyRealm(const std::string& strRealm);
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

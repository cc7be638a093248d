// Where credential texts are kept between runs: the desktop's Secret Service,
// or memory only when none can be reached.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct CCredential {
    std::string strSection;   // "WWW-Authentication" or "Proxy-Authentication"
    std::string strHostPort;  // server (or proxy) host and port the credential belongs to
    std::string strRealm;
    std::string strSecret;  // the credential text
    // A server's: "http" or "https"; empty for the proxy's, and for server
    // items saved before items named their scheme.
    std::string strScheme = {};
};

class CCredentialStore {
  public:
    virtual ~CCredentialStore() = default;
    // Saves or replaces the item with the same section, scheme, host-and-port
    // and realm.
    virtual bool Save(const CCredential& cred) = 0;
    virtual std::vector<CCredential> Load(const std::string& strSection) = 0;
    // false for the memory store: nothing outlives the program.
    virtual bool IsPersistent() const = 0;

    // The Secret Service store when the session bus and a keyring answer, else
    // the memory store.
    static std::unique_ptr<CCredentialStore> CreateDefault();
    static std::unique_ptr<CCredentialStore> CreateMemory();
};

// The memory store, and the choice of store. The Secret Service store lives in
// a module of its own (secret_store.cpp), so that a run that never meets a
// keyring never maps libsecret and GLib: 13 libraries, near half the start-up.
#include "platform/credential_store.h"

#include <cstdlib>
#include <string>

#include "platform/module.h"
#include "platform/trace.h"

// Linked in directly (the tests), else null and looked up in the module.
extern "C" __attribute__((weak)) CCredentialStore* LinkpeekOpenSecretStore();

namespace {

// ---------------------------------------------------------------- memory

class CMemoryStore : public CCredentialStore {
  public:
    bool Save(const CCredential& cred) override {
        // Newest first, as the keyring's store hands them out.
        std::erase_if(m_creds, [&](const CCredential& c) { return SameItem(c, cred); });
        m_creds.insert(m_creds.begin(), cred);
        return true;
    }

    std::vector<CCredential> Load(const std::string& strSection) override {
        std::vector<CCredential> result;
        for (const CCredential& c : m_creds)
            if (c.strSection == strSection) result.push_back(c);
        return result;
    }

    bool IsPersistent() const override { return false; }

  private:
    static bool SameItem(const CCredential& a, const CCredential& b) {
        return a.strSection == b.strSection && a.strScheme == b.strScheme &&
               a.strHostPort == b.strHostPort && a.strRealm == b.strRealm;
    }

    std::vector<CCredential> m_creds;
};

}  // namespace

std::unique_ptr<CCredentialStore> CCredentialStore::CreateMemory() {
    return std::make_unique<CMemoryStore>();
}

std::unique_ptr<CCredentialStore> CCredentialStore::CreateDefault() {
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!pszAddress || !*pszAddress) {
        Trace("credential store: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    } else {
        using OpenFn = CCredentialStore* (*)();
        OpenFn fnOpen = LinkpeekOpenSecretStore;
        std::string strError;
        if (fnOpen == nullptr)
            fnOpen = reinterpret_cast<OpenFn>(
                LoadModuleSymbol(LINKPEEK_SECRET_MODULE, "LinkpeekOpenSecretStore", &strError));
        if (fnOpen == nullptr)
            Trace("credential store: %s", strError.c_str());
        else if (CCredentialStore* pStore = fnOpen())
            return std::unique_ptr<CCredentialStore>(pStore);
    }
    Trace("credential store: credentials are kept in memory only");
    return CreateMemory();
}

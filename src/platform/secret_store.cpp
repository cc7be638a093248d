// The Secret Service store: talks to the desktop's keyring through libsecret,
// one item per credential. It never unlocks a keyring or creates one, since
// either would put up a prompt that no one may be there to answer (an
// unattended run). A keyring that is locked simply gives nothing and takes
// nothing, and the trace says so. Built as a module of its own (with libsecret
// and GLib), loaded only when a session bus is there to reach a keyring on.
#include <libsecret/secret.h>

#include <algorithm>
#include <utility>

#include "platform/credential_store.h"
#include "platform/glib_ref.h"
#include "platform/trace.h"

namespace {

constexpr const char* kApplication = "linkpeek";
constexpr const char* kSecretsName = "org.freedesktop.secrets";
// How long the start-up probe waits for the bus and the keyring to answer.
constexpr int kProbeTimeoutMs = 3000;

const SecretSchema* CredentialSchema() {
    // Items stored by other tools with the same attributes (secret-tool) are
    // found too, so the schema name is not matched on search.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.linkpeek.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"section", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"hostport", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {"realm", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // A server's "http" or "https"; items saved before it was named lack it.
        s.attributes[4] = {"scheme", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

using CErrorRef = CGRef<GError, g_error_free>;
using CTableRef = CGRef<GHashTable, g_hash_table_unref>;
using CValueRef = CGRef<SecretValue, secret_value_unref>;
using CCollectionRef = CGRef<SecretCollection, g_object_unref>;
using CConnectionRef = CGRef<GDBusConnection, g_object_unref>;
using CVariantRef = CGRef<GVariant, g_variant_unref>;

const char* ErrorText(const GError* pError) {
    return pError ? pError->message : "unknown error";
}

std::string Attribute(GHashTable* pTable, const char* pszName) {
    const auto* psz = static_cast<const char*>(g_hash_table_lookup(pTable, pszName));
    return psz ? psz : "";
}

// Only Base64 text can be a credential; anything else would change the shape
// of the request line it is sent in.
bool IsCredentialText(const std::string& str) {
    if (str.empty()) return false;
    return std::all_of(str.begin(), str.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

class CSecretStore : public CCredentialStore {
  public:
    explicit CSecretStore(SecretService* pService) : m_pService(pService) {}
    ~CSecretStore() override { g_object_unref(m_pService); }
    CSecretStore(const CSecretStore&) = delete;
    CSecretStore& operator=(const CSecretStore&) = delete;

    bool Save(const CCredential& cred) override {
        CErrorRef error;
        CCollectionRef collection(secret_collection_for_alias_sync(
            m_pService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (!collection) {
            Trace("credential store: no default keyring (%s); %s credential not saved",
                  error ? ErrorText(error.get()) : "none set", cred.strSection.c_str());
            return false;
        }
        if (secret_collection_get_locked(collection.get())) {
            Trace("credential store: the default keyring is locked; %s credential not saved",
                  cred.strSection.c_str());
            return false;
        }
        CTableRef attributes(NewAttributes(cred.strSection));
        g_hash_table_insert(attributes.get(), g_strdup("hostport"),
                            g_strdup(cred.strHostPort.c_str()));
        g_hash_table_insert(attributes.get(), g_strdup("realm"), g_strdup(cred.strRealm.c_str()));
        if (!cred.strScheme.empty())
            g_hash_table_insert(attributes.get(), g_strdup("scheme"),
                                g_strdup(cred.strScheme.c_str()));
        const std::string strWhere =
            cred.strScheme.empty() ? cred.strHostPort : cred.strScheme + "://" + cred.strHostPort;
        const std::string strLabel =
            "Linkpeek " + cred.strSection + " " + cred.strRealm + " @ " + strWhere;
        CValueRef value(secret_value_new(cred.strSecret.c_str(),
                                         static_cast<gssize>(cred.strSecret.size()), "text/plain"));
        SecretItem* pItem = secret_item_create_sync(
            collection.get(), CredentialSchema(), attributes.get(), strLabel.c_str(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, error.out());
        if (!pItem) {
            Trace("credential store: %s credential not saved: %s", cred.strSection.c_str(),
                  ErrorText(error.get()));
            return false;
        }
        g_object_unref(pItem);
        return true;
    }

    std::vector<CCredential> Load(const std::string& strSection) override {
        std::vector<CCredential> result;
        CErrorRef error;
        CTableRef attributes(NewAttributes(strSection));
        GList* pItems = secret_service_search_sync(
            m_pService, CredentialSchema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            error.out());
        if (error) {
            Trace("credential store: %s credentials not read: %s", strSection.c_str(),
                  ErrorText(error.get()));
            return result;
        }
        // Newest first, so that of two items for the same place the later wins.
        struct Found {
            guint64 nModified;
            CCredential cred;
        };
        std::vector<Found> found;
        int nLocked = 0, nUnusable = 0;
        for (GList* p = pItems; p; p = p->next) {
            auto* pItem = static_cast<SecretItem*>(p->data);
            if (secret_item_get_locked(pItem)) {
                ++nLocked;
                continue;
            }
            CTableRef itemAttributes(secret_item_get_attributes(pItem));
            CValueRef value(secret_item_get_secret(pItem));
            CCredential cred;
            cred.strSection = strSection;
            cred.strHostPort = Attribute(itemAttributes.get(), "hostport");
            cred.strRealm = Attribute(itemAttributes.get(), "realm");
            cred.strScheme = Attribute(itemAttributes.get(), "scheme");
            if (value) {
                gsize nLength = 0;
                const gchar* psz = secret_value_get(value.get(), &nLength);
                cred.strSecret.assign(psz, nLength);
            }
            if (cred.strHostPort.empty() || !IsCredentialText(cred.strSecret)) {
                ++nUnusable;
                continue;
            }
            found.push_back({secret_item_get_modified(pItem), std::move(cred)});
        }
        g_list_free_full(pItems, g_object_unref);
        if (nLocked > 0)
            Trace("credential store: %d %s item(s) in a locked keyring not used", nLocked,
                  strSection.c_str());
        if (nUnusable > 0)
            Trace("credential store: %d %s item(s) without a host or a credential text not used",
                  nUnusable, strSection.c_str());
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.nModified > b.nModified; });
        for (Found& f : found)
            result.push_back(std::move(f.cred));
        return result;
    }

    bool IsPersistent() const override { return true; }

  private:
    static GHashTable* NewAttributes(const std::string& strSection) {
        GHashTable* p = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(p, g_strdup("application"), g_strdup(kApplication));
        g_hash_table_insert(p, g_strdup("section"), g_strdup(strSection.c_str()));
        return p;
    }

    SecretService* m_pService;
};

// A D-Bus call with a short time-out; nullptr when it fails.
GVariant* CallBus(GDBusConnection* pConn, const char* pszDest, const char* pszPath,
                  const char* pszInterface, const char* pszMethod, GVariant* pArgs,
                  const char* pszReplyType) {
    CErrorRef error;
    GVariant* pReply =
        g_dbus_connection_call_sync(pConn, pszDest, pszPath, pszInterface, pszMethod, pArgs,
                                    pszReplyType ? G_VARIANT_TYPE(pszReplyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, error.out());
    if (!pReply) Trace("credential store: %s: %s", pszMethod, ErrorText(error.get()));
    return pReply;
}

// TRUE when a Secret Service answers on the session bus (starting it through
// D-Bus activation when it is installed but not running).
bool ProbeSecretService() {
    CErrorRef error;
    CConnectionRef conn(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!conn) {
        Trace("credential store: session bus not reachable: %s", ErrorText(error.get()));
        return false;
    }
    // The bus going away later must not end the program.
    g_dbus_connection_set_exit_on_close(conn.get(), FALSE);
    CVariantRef ping(CallBus(conn.get(), kSecretsName, "/org/freedesktop/secrets",
                             "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr));
    return static_cast<bool>(ping);
}

}  // namespace

// The store, or nullptr when no Secret Service answers.
extern "C" CCredentialStore* LinkpeekOpenSecretStore() {
    if (!ProbeSecretService()) return nullptr;
    CErrorRef error;
    SecretService* pService =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (pService) return new CSecretStore(pService);
    Trace("credential store: Secret Service not usable: %s", ErrorText(error.get()));
    return nullptr;
}

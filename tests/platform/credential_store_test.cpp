// The memory store, and the fall back to it when no Secret Service can be
// reached. The Secret Service store itself is tested against a real keyring in
// a private D-Bus session (tests/integration/auth_keyring_test.sh).
#include "platform/credential_store.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class CScopedEnv {
  public:
    CScopedEnv(const char* pszName, std::optional<std::string> value) : m_pszName(pszName) {
        if (const char* psz = std::getenv(pszName)) m_old = psz;
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    ~CScopedEnv() {
        if (m_old)
            setenv(m_pszName, m_old->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

  private:
    const char* m_pszName;
    std::optional<std::string> m_old;
};

TEST(CredentialStoreTest, MemoryStoreReplacesByPlaceAndHandsOutTheNewestFirst) {
    auto pStore = CCredentialStore::CreateMemory();
    EXPECT_FALSE(pStore->IsPersistent());
    pStore->Save({"WWW-Authentication", "a:80", "R", "b2xk"});
    pStore->Save({"WWW-Authentication", "b:80", "R", "Yg=="});
    pStore->Save({"Proxy-Authentication", "p:3128", "R", "cA=="});
    pStore->Save({"WWW-Authentication", "a:80", "R", "bmV3"});  // replaces the first
    pStore->Save({"WWW-Authentication", "a:80", "Other", "bw=="});

    const auto server = pStore->Load("WWW-Authentication");
    ASSERT_EQ(server.size(), 3u);
    EXPECT_EQ(server[0].strRealm, "Other");
    EXPECT_EQ(server[1].strHostPort, "a:80");
    EXPECT_EQ(server[1].strSecret, "bmV3");
    EXPECT_EQ(server[2].strHostPort, "b:80");
    const auto proxy = pStore->Load("Proxy-Authentication");
    ASSERT_EQ(proxy.size(), 1u);
    EXPECT_EQ(proxy[0].strSecret, "cA==");
    EXPECT_TRUE(pStore->Load("Other").empty());
}

TEST(CredentialStoreTest, FallsBackToMemoryWithoutASessionBus) {
    const std::optional<std::string> addresses[] = {
        std::nullopt,
        std::string(""),
        std::string("unix:path=/nonexistent/linkpeek-test-bus"),
        std::string("not an address"),
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address.value_or("(unset)"));
        CScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        auto pStore = CCredentialStore::CreateDefault();
        ASSERT_NE(pStore, nullptr);
        EXPECT_FALSE(pStore->IsPersistent());
        // It still works as a store, for as long as the program runs.
        EXPECT_TRUE(pStore->Save({"WWW-Authentication", "a:80", "R", "eA=="}));
        EXPECT_EQ(pStore->Load("WWW-Authentication").size(), 1u);
    }
}

}  // namespace

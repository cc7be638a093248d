/*
 * Turns host names into numeric address texts and holds the one resolver the program uses. The
 * system resolver looks in the optional hosts file first and asks getaddrinfo only for names not
 * listed there. The installed resolver sits in a slot behind a mutex; Shared hands out a counted
 * reference, so Install can swap it while lookups still run on the old one.
 */
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/text.h"

namespace {

// The (name, address) pairs of the hosts file named by LINKPEEK_HOSTS, in file
// order, names in lower case; read once, at the first lookup.
const std::vector<std::pair<std::string, std::string>>& HostsFileEntries() {
    // Initialising a local static runs once even if several threads arrive together; the others
    // wait. The list never changes after that, so it is read without a lock.
    static const auto s_entries = [] {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* pszPath = std::getenv("LINKPEEK_HOSTS");
        if (pszPath == nullptr || *pszPath == '\0') return entries;
        std::ifstream in(pszPath);
        std::string strLine;
        while (std::getline(in, strLine)) {
            strLine = strLine.substr(0, strLine.find('#'));
            std::istringstream fields(strLine);
            std::string strAddr, strName;
            fields >> strAddr;
            while (fields >> strName)
                entries.emplace_back(LowerAscii(strName), strAddr);
        }
        return entries;
    }();
    return s_entries;
}

class CSystemResolver : public CResolver {
  public:
    bool Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) override {
        const std::string strName = LowerAscii(strHost);
        bool bListed = false;
        for (const auto& [strListed, strAddr] : HostsFileEntries()) {
            // No break after a match: a name on several lines collects all its addresses.
            if (strListed != strName) continue;
            pAddrs->push_back(strAddr);
            bListed = true;
        }
        if (bListed) return true;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pList = nullptr;
        if (strHost.empty() || getaddrinfo(strHost.c_str(), nullptr, &hints, &pList) != 0)
            return false;
        for (addrinfo* p = pList; p != nullptr; p = p->ai_next) {
            char szText[INET6_ADDRSTRLEN] = {};
            const void* pAddr = nullptr;
            if (p->ai_family == AF_INET)
                pAddr = &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
            else if (p->ai_family == AF_INET6)
                pAddr = &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr;
            if (pAddr && inet_ntop(p->ai_family, pAddr, szText, sizeof szText))
                pAddrs->push_back(szText);
        }
        freeaddrinfo(pList);
        return true;
    }
};

// The installed resolver, shared with the lookup threads.
struct CResolverSlot {
    std::mutex mutex;
    std::shared_ptr<CResolver> pResolver = std::make_shared<CSystemResolver>();
};

CResolverSlot& ResolverSlot() {
    static auto* s_pSlot = new CResolverSlot;  // never freed: a helper may outlive statics
    return *s_pSlot;
}

}  // namespace

std::shared_ptr<CResolver> CResolver::Shared() {
    // The lock covers only the copying of the pointer, so a slow Resolve does not hold up other
    // threads.
    std::lock_guard lock(ResolverSlot().mutex);
    return ResolverSlot().pResolver;
}

// The counted reference ends with this call, so the result is good only while that resolver stays
// installed. A lookup that may overlap an Install needs Shared.
CResolver& CResolver::Current() {
    return *Shared();
}

void CResolver::Install(std::unique_ptr<CResolver> resolver) {
    std::shared_ptr<CResolver> pNew = resolver ? std::shared_ptr<CResolver>(std::move(resolver))
                                               : std::make_shared<CSystemResolver>();
    std::lock_guard lock(ResolverSlot().mutex);
    // The slot's hold on the old resolver ends here, under the mutex; if no lookup still has it,
    // its destructor runs now and must not call back into Shared or Install.
    ResolverSlot().pResolver = std::move(pNew);
}

// CResolver: name lookup, run on the lookup helper threads (several at once,
// so an installed resolver must be safe to call from more than one thread).
// Tests install a slow or failing one.
// The system resolver has a test seam for whole-program tests: when
// LINKPEEK_HOSTS names a file in the hosts file's form ("address name
// [name...]" lines, "#" comments), a name listed there (letter case aside)
// resolves to its addresses in file order without asking getaddrinfo. The file
// is read once, at the first lookup.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CResolver {
  public:
    virtual ~CResolver() = default;
    // Appends the host's addresses as numeric texts ("127.0.0.1", "::1"), in
    // the order to try them; returns false when the name cannot be resolved.
    // A text that is not a numeric address is passed over.
    virtual bool Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) = 0;
    static CResolver& Current();
    // The installed one, for a lookup in progress: it keeps the resolver it
    // started with even when a test installs another.
    static std::shared_ptr<CResolver> Shared();
    static void Install(std::unique_ptr<CResolver> resolver);  // nullptr: back to the system one
};

// How many lookups run at once; more wait for a free lookup thread. A name
// that takes long to fail holds up only its own socket.
constexpr int kLookupThreads = 16;

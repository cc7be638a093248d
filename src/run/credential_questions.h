// CCredentialQuestions: asks the user for credentials once for all the links
// that need the same ones: a question already open (by protection space and
// realm, or the proxy's) takes the others' replies too, and they all get its
// answer. An https question is never answered for http. A reply that comes
// after this object is gone is dropped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run/run_observer.h"

class CCredentialQuestions final : public CRunObserver {
  public:
    // fnAsker: who asks the user (the run's first observer); fnBeforeAsking:
    // called before a question goes out, since a modal prompt runs a loop of
    // its own while the other links may go on.
    CCredentialQuestions(std::function<CRunObserver*()> fnAsker,
                         std::function<void()> fnBeforeAsking)
        : m_fnAsker(std::move(fnAsker)), m_fnBeforeAsking(std::move(fnBeforeAsking)) {}
    CCredentialQuestions(const CCredentialQuestions&) = delete;
    CCredentialQuestions& operator=(const CCredentialQuestions&) = delete;

    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override;

  private:
    std::function<CRunObserver*()> m_fnAsker;
    std::function<void()> m_fnBeforeAsking;
    std::map<std::string, std::vector<CredentialReply>> m_mapOpen;  // by realm's key
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

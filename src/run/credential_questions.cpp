#include "run/credential_questions.h"

#include <utility>

void CCredentialQuestions::RequestCredential(const CCredentialRequest& request,
                                             CredentialReply fnReply) {
    const std::string strKey =
        request.bProxy ? std::string("proxy") : request.strSpace + " " + request.strCaption;
    // The link waits for the answer with its slot; a free slot takes the next
    // one meanwhile (a retry that meets the same question joins it), also
    // while a modal prompt runs its own loop.
    m_fnBeforeAsking();
    auto it = m_mapOpen.find(strKey);
    if (it != m_mapOpen.end()) {
        it->second.push_back(std::move(fnReply));  // asked already: wait for that answer
        return;
    }
    m_mapOpen[strKey].push_back(std::move(fnReply));
    std::weak_ptr<bool> pAlive = m_pAlive;
    m_fnAsker()->RequestCredential(
        request, [this, pAlive, strKey](bool bGiven, const std::string& strUser,
                                        const std::string& strPassword) {
            if (pAlive.expired()) return;  // the run is gone
            auto itOpen = m_mapOpen.find(strKey);
            if (itOpen == m_mapOpen.end()) return;
            std::vector<CredentialReply> replies = std::move(itOpen->second);
            m_mapOpen.erase(itOpen);
            for (CredentialReply& fn : replies)
                fn(bGiven, strUser, strPassword);
        });
}

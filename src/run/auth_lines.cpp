#include "run/auth_lines.h"

#include "anchors/anchor.h"
#include "retrieval/base64.h"
#include "retrieval/credentials.h"
#include "retrieval/protection_space.h"
#include "retrieval/retrieval.h"
#include "run/link_run.h"
#include "run/run_observer.h"

namespace {

// Asks the user; the credential text is Base64 of "user:password", neither
// trimmed nor checked.
void Ask(const CLinkRun& link, CCredentialRequest request, CRunObserver* pAsker,
         std::function<void(const std::string&)> fnTake, CredentialDone fnDone) {
    if (pAsker == nullptr) {
        fnDone(FALSE, {});
        return;
    }
    request.strTitle = link.Anchor().m_strTitle;
    request.strURL = link.m_strURL;
    pAsker->RequestCredential(request, [fnTake, fnDone](bool bGiven, const std::string& strUser,
                                                        const std::string& strPassword) {
        if (!bGiven) {
            fnDone(FALSE, {});
            return;
        }
        std::string strCred = Base64Encode(strUser + ":" + strPassword);
        fnTake(strCred);
        fnDone(TRUE, strCred);
    });
}

}  // namespace

// A challenge belongs to the server that sent it, by its scheme: credentials
// were refused only when this same space had asked (and so got them) before.
void NoteChallenges(CLinkRun& link, const CAnswer& answer, CCredentials& credentials) {
    if (answer.m_bChallenge) {
        std::string strSpace = link.m_route.Space();
        const bool bAskedBefore = link.HasChallenge();
        CChallenge& challenge = link.Challenge();
        challenge.bTried = bAskedBefore && strSpace == challenge.strSpace;
        challenge.strRealm = answer.m_strRealm;
        challenge.strSpace = std::move(strSpace);
    }
    if (answer.m_bProxyChallenge) credentials.SetProxyRealm(answer.m_strProxyRealm);
}

BOOL NeedsAuth(const CLinkRun& link) {
    // After a move to another server, or to the same one by another scheme,
    // the line waits until that one asks.
    const CChallenge* pChallenge = link.FindChallenge();
    return pChallenge != nullptr && link.m_route.Space() == pChallenge->strSpace;
}

BOOL NeedsProxyAuth(BOOL bViaProxy, const CCredentials& credentials) {
    return bViaProxy && credentials.m_bUseProxyAuth;
}

void GetAuth(CLinkRun& link, CCredentials& credentials, CRunObserver* pAsker, CredentialDone fnDone,
             const std::string& strSent) {
    const CChallenge& challenge = link.Challenge();
    const CAuthKey key{link.m_route.Space(), challenge.strRealm};
    std::string strCred;
    if (credentials.FindServer(key, challenge.bTried, strCred, strSent)) {
        fnDone(TRUE, strCred);
        return;
    }
    // The netrc entry of this host, until this server refuses it; over plain
    // http only in the space of the link as the anchor file has it (see the
    // header).
    const bool bNetrcHere =
        link.m_route.bTls || key.strSpace == ProtectionSpaceOf(link.Anchor().m_strURL);
    if (!challenge.bTried && bNetrcHere && credentials.FindServerNetrc(link.m_strURL, strCred)) {
        fnDone(TRUE, strCred);
        return;
    }
    CCredentialRequest request;
    request.strSpace = key.strSpace;
    request.strCaption = challenge.strRealm;
    request.bRefused = challenge.bTried;
    Ask(
        link, request, pAsker,
        [&credentials, key](const std::string& str) { credentials.RememberServer(key, str); },
        std::move(fnDone));
}

void GetProxyAuth(const CLinkRun& link, CCredentials& credentials, CRunObserver* pAsker,
                  CredentialDone fnDone) {
    std::string strCred;
    if (credentials.FindProxy(strCred) || credentials.FindProxyNetrc(strCred)) {
        fnDone(TRUE, strCred);
        return;
    }
    CCredentialRequest request;
    request.bProxy = true;
    request.strSpace = credentials.ProxySpace();
    request.strCaption = credentials.m_strProxyRealm;
    Ask(
        link, request, pAsker,
        [&credentials](const std::string& str) { credentials.RememberProxy(str); },
        std::move(fnDone));
}

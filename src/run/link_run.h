// CLinkRun: one link of the list while the run works on it, and what the run
// learns of it: where it stands now (the moves followed), its server's
// challenge, how its attempts went, its result so far, and the attempt it is
// making, whose retrieval it owns. The anchor keeps what the anchor file
// says and is never changed by the run.
//
// Its state says where in the run the link is; only the engine's Move
// changes it (run_engine.h has the table of what each event does in each).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "anchors/anchor.h"
#include "report/result_sink.h"
#include "retrieval/retrieval.h"
#include "retrieval/route.h"

class CProxySettings;

enum class LinkState {
    listed,            // made for the link, not handed out yet
    waitingForHost,    // taken from the list while its server's slots were all busy
    queued,            // to be taken again (a retry, a wait over), before any new link
    taken,             // handed out: its attempt is being started
    preparing,         // its request's credential lines are being looked up
    asking,            // a credential question is open; the link waits for its answer
    waitingForAnswer,  // its request is out already for another link: it waits for that answer
    inFlight,          // its retrieval connects and exchanges: a slot and the time-out timer
    waitingOut,        // waits out a Retry-After: its timer (and one at a time, the one slot)
    finished,          // done; the record goes, its result waits for the links above it
};
constexpr int kLinkStates = static_cast<int>(LinkState::finished) + 1;
const char* LinkStateName(LinkState state);

// The links the run retrieves: http and https, in any letter case.
bool IsWebURL(const std::string& strURL);

// A link's result before the run has learnt anything of it: what the anchor
// file says (its place in the list, its title, address, last visit).
CLinkResult ResultOf(const CAnchor& anchor, int nIndex);

// The Basic challenge of a link's server: the realm it asked for, and which
// server asked (so a move to another server does not send it there).
struct CChallenge {
    std::string strRealm;
    std::string strSpace;  // the protection space ("https://host:443") of the server that asked
    bool bTried = false;   // it asked again after the credentials were sent
};

class CLinkRun {
  public:
    // The steps of preparing an attempt: its credential lines, then the connection.
    enum class Step { serverCredential, proxyCredential, open };
    // The attempt being prepared or in flight; a new one starts empty.
    struct CAttempt {
        std::unique_ptr<CRetrieval> pRetrieval;
        int nId = 0;  // the retrieval's, once it is in flight
        Step step = Step::serverCredential;
        std::string strAuth;  // its credential lines (empty: none)
        std::string strProxyAuth;
    };

    // The link at its anchor's address; nIndex is its place in the list.
    CLinkRun(const CAnchor& anchor, int nIndex, const CProxySettings& proxy);
    CLinkRun(const CLinkRun&) = delete;
    CLinkRun& operator=(const CLinkRun&) = delete;

    const CAnchor& Anchor() const { return m_anchor; }
    // The link as its observers are shown it: its anchor, or once it has
    // moved a copy of it at the address it stands at now.
    const CAnchor& Shown() const { return m_pShown ? *m_pShown : m_anchor; }
    // Follows a move: the link stands at strURL from now on (line breaks
    // dropped, as an HREF's), with that address's route.
    void MoveTo(const std::string& strURL, const CProxySettings& proxy);
    // An http or https link: the only ones retrieved (m_route is for these).
    bool IsWeb() const { return m_bWeb; }
    // The link's single timer (its time-out in flight, its wait when waiting out).
    UINT_PTR TimerId() const { return static_cast<UINT_PTR>(m_nIndex) + 1; }
    // The key of the server its next attempt goes to (the slots'); empty for
    // a link that is never retrieved.
    const std::string& SlotKey() const { return m_route.Key(); }

    // The server's challenge, once it asked for credentials.
    bool HasChallenge() const { return m_pChallenge != nullptr; }
    CChallenge& Challenge();  // made when first asked for
    const CChallenge* FindChallenge() const { return m_pChallenge.get(); }

    const int m_nIndex;
    LinkState m_state = LinkState::listed;
    std::string m_strURL;  // where the link stands now
    CRoute m_route;        // how an attempt at m_strURL goes (web links; empty for others);
                           // it changes only while the link holds no slot
    std::unique_ptr<CChallenge> m_pChallenge;

    CAttempt m_attempt;
    std::string m_strSentAuth;  // what the last attempt that went out carried

    int m_nAttempts = 0;             // attempts begun (an http or https link's)
    int m_nJudged = 0;               // attempts whose answer was judged
    int m_nRetries = 0;              // retries in a row
    int m_nMoves = 0;                // moves followed
    bool m_bAllPermanent = true;     // every move so far was permanent
    bool m_bUseGet = false;          // its server refused HEAD: ask with GET
    bool m_bWaited = false;          // it has waited once for a Retry-After
    std::chrono::seconds m_wait{0};  // waiting out: how long
    CEntry m_waitEntry;              // the error it ends with if the wait never ends
    CAnswer m_lastAnswer;            // of the latest attempt that was judged
    // A run that shares its answers (run/shared_answers.h): the request of
    // its attempt, which it asks or, in waitingForAnswer, waits for; and the
    // addresses its chain has been at, from its own on (a loop comes back
    // to one of them).
    std::string m_strKey;
    std::vector<std::string> m_visited;
    bool m_bChainFailed = false;  // the chain ended in a loop or at the bound: no move stands
    CLinkResult m_result;

  private:
    const CAnchor& m_anchor;
    std::unique_ptr<CAnchor> m_pShown;
    bool m_bWeb = false;
};

// What a run tells the ones who watch it (the main dialog, a progress line on
// a terminal), and what it asks of them. Every call comes from the event
// loop's thread, from inside the run's handlers.
#pragma once

#include <functional>
#include <string>

#include "report/result_sink.h"

class CAnchor;

// A challenge the run cannot answer from what it holds: the user is asked.
struct CCredentialRequest {
    bool bProxy = false;     // the proxy asked (407), not the server (401)
    std::string strSpace;    // where the answer goes: "https://host:443" (a proxy: "http://…")
    std::string strCaption;  // the realm the challenge named (may be empty)
    std::string strTitle;    // the link being retrieved
    std::string strURL;
    bool bRefused = false;  // credentials for this realm were sent and refused
};

class CRunObserver {
  public:
    using CredentialReply = std::function<void(bool bGiven, const std::string& strUser,
                                               const std::string& strPassword)>;

    virtual ~CRunObserver() = default;

    // A link is taken from the list; nDone links have been taken, this one
    // included. Once per link.
    virtual void OnLinkStarted(const CAnchor& /*anchor*/, int /*nDone*/) {}
    // An attempt at the link begins (the first, or a retry at a new address or
    // with credentials); strURL is the address it goes to.
    virtual void OnRetrievalStarted(const CAnchor& /*anchor*/, const std::string& /*strURL*/,
                                    int /*nDone*/) {}
    // The connection of that attempt is made; the request is being sent.
    virtual void OnRetrievalConnected(const CAnchor& /*anchor*/) {}
    // The run is done with a link, with its outcome. Once per link, in the
    // order the links finish.
    virtual void OnLinkFinished(const CLinkResult& /*result*/) {}
    // Every link is done and the outputs are written next (one of them may
    // go to the terminal).
    virtual void OnRunEnding() {}
    // The run has ended and its outputs are written (or failed, as the
    // summary and the sinks say). The engine may be deleted after this call returns.
    virtual void OnRunFinished(const CRunSummary& /*summary*/) {}
    // The run cannot go on (no timer could be made); it stops where it is,
    // without finishing its outputs.
    virtual void OnRunFailed(const std::string& /*strMessage*/) {}
    // Asks for a user name and password. The reply may come at once or later;
    // the run waits for it with that link only.
    virtual void RequestCredential(const CCredentialRequest& /*request*/, CredentialReply fnReply) {
        fnReply(false, {}, {});
    }
};

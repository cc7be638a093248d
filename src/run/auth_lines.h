// The credential lines of a request: whether the server's or the proxy's is
// needed, and where its text comes from — what is held for its protection
// space, else the user (asked through the run's observer), else nothing, in
// which case the request cannot be made.
//
// The server's line: a link starts without one, even when credentials for
// its realm are known; once its server has asked (a 401 naming a realm) it
// carries the line on every later request to that server by that scheme (a
// move from https to http on the same host sends none until port 80 asks).
// Credentials sent and asked for again were refused: the held ones go (from
// memory only) and the user is asked anew. The proxy's line: on every
// request through the proxy once the proxy has asked (407), with the
// credentials entered for it.
//
// A netrc entry names a host, not a scheme. It answers a server's own 401
// over https, and over plain http only in the protection space of the link
// as the anchor file has it: anyone on the way can answer a plain-http
// request with a move to http://bank/ and a 401, and must not get bank's
// netrc password for it. ("machine bank:443" keeps an entry to https.)
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

class CCredentials;
class CLinkRun;
class CRunObserver;
struct CAnswer;

// The challenges of an answer to the link's request where it stands now
// (its route's protection space): a server's is noted on the link, a
// proxy's realm on the credentials.
void NoteChallenges(CLinkRun& link, const CAnswer& answer, CCredentials& credentials);

BOOL NeedsAuth(const CLinkRun& link);
BOOL NeedsProxyAuth(BOOL bViaProxy, const CCredentials& credentials);

// fnDone(TRUE, text) with the credential text, or fnDone(FALSE, "") when there
// is none to be had; it may be called before these return, or later.
using CredentialDone = std::function<void(BOOL bGot, const std::string& strCred)>;
// The prompt names the link's title and where it stands now; netrc's plain
// http rule looks at its address in the anchor file (before any move).
// strSent: the credential the link's last attempt carried (empty for none).
void GetAuth(CLinkRun& link, CCredentials& credentials, CRunObserver* pAsker, CredentialDone fnDone,
             const std::string& strSent = {});
void GetProxyAuth(const CLinkRun& link, CCredentials& credentials, CRunObserver* pAsker,
                  CredentialDone fnDone);

// CSharedAnswers: the answers of one run, kept by request, so that no request
// goes out twice: a link whose request was asked already (a duplicate
// bookmark, a redirect target another link reached first) takes that answer,
// or, while the request is still out, waits for it.
//
// A request is its method, its address as RequestAddress gives it, and the
// credential lines it carries. Each is in one of three conditions:
//   not asked    no link has asked it
//   asked        one link (its asker) is getting the answer: preparing its
//                connection, in flight, or waiting out a Retry-After before
//                asking again; other links wait for it (in the engine's
//                state waitingForAnswer, whose container this is)
//   answered     the answer is kept and handed to every link that reaches
//                the request later
// An asker that gives up without an answer (nothing could be sent) lets it
// go: its waiters ask for themselves.
//
// What is kept of an answer is what a later link's verdict and its history
// row read, each text held to a bound (KeepAnswer, run/judge.h), in one
// block: memory grows with the number of requests (some 300 bytes each for
// a usual answer, its request included: bench/run_memory.sh), never with
// what servers send.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "retrieval/retrieval.h"

// An address as a request sees it: scheme and host in lower case (the host
// in its ASCII form), the port always written ("http://h:80"), the path as
// it is sent (an empty one as "/", bytes that may not stand in it
// percent-encoded) with every %XX in upper-case hex, no fragment, no user
// name or password:
//   HTTP://Example.COM/a%2fb?q#top  ->  http://example.com:80/a%2Fb?q
//   https://h                       ->  https://h:443/
std::string RequestAddress(const std::string& strURL, const CRoute& route);

// The fields of an answer a later link reads (not the status line's
// version), packed into one string, and the answer again from it.
std::string PackAnswer(const CAnswer& answer);
CAnswer UnpackAnswer(const std::string& strPacked);

class CSharedAnswers {
  public:
    struct CKept {
        CAnswer answer;
        bool bAfterWait = false;  // its asker had waited out a Retry-After for it
    };

    // The answer kept for the request, if it has one.
    std::optional<CKept> Answered(const std::string& strKey) const;
    // The link asking the request now; -1 for none.
    int Asker(const std::string& strKey) const;

    // nIndex asks the request (it is not asked or answered yet).
    void Ask(const std::string& strKey, int nIndex);
    // A link waits for the asked request; Unwait when it stops waiting.
    void Wait(const std::string& strKey, int nIndex);
    void Unwait(const std::string& strKey, int nIndex);
    // The answer came (or the asker's wait for it ended): it is kept, and the
    // links that waited for it are given back, in the order they came.
    std::vector<int> Answer(const std::string& strKey, const CAnswer& answer, bool bAfterWait);
    // The asker gives the request up unsent: it is not asked any more, and
    // the links that waited for it are given back to ask for themselves.
    std::vector<int> GiveUp(const std::string& strKey);

  private:
    struct CRequest {
        int nAsker = -1;  // while asked
        bool bAnswered = false;
        bool bAfterWait = false;
        std::string strKept;  // the answer, packed (PackAnswer)
    };
    std::unordered_map<std::string, CRequest> m_requests;
    std::unordered_map<std::string, std::vector<int>> m_waiting;  // requests asked only

    std::vector<int> TakeWaiting(const std::string& strKey);
};

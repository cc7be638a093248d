/*
 * Turns one answer into a verdict by its status code: Judge picks the outcome, the entry and the
 * next step, and the helpers word failures, weigh a Retry-After and compare dates. When a next
 * step is asked for, bEntry may still be false, and then nothing is to be listed for this answer.
 * FailureReason gives error entries their text, which some cases replace afterwards. KeepAnswer
 * rewrites the answer itself, so it also changes what FailureReason later says of it.
 */
#include "run/judge.h"

#include <cstdio>

#include "dates/retry_after.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "retrieval/reference.h"
#include "run/current_addresses.h"

namespace {

using Outcome = CLinkResult::Outcome;

CEntry MovedEntry(const std::string& strLocation) {
    CEntry entry;
    entry.kind = CEntry::Kind::moved;
    entry.strText = strLocation;
    return entry;
}

CEntry ModifiedEntry(const std::string& strModified) {
    CEntry entry;
    entry.kind = CEntry::Kind::modified;
    entry.strText = strModified;
    return entry;
}

// A server that asks to wait: once, when the wait fits the time-out; else
// an error that says what it asked.
void WaitOrFail(const CAnswer& answer, const CJudgeContext& context, CVerdict* pVerdict) {
    // -1 marks an answer without a Retry-After and fails the test for a retry below, while a wait
    // of 0 passes it and gives an immediate retry.
    long nWait =
        answer.m_bRetryAfter ? RetryAfterSeconds(answer.m_strRetryAfter, context.tNow) : -1;
    pVerdict->outcome = Outcome::error;
    pVerdict->entry = ErrorEntry(answer, context.bNoDate);
    // Status 429 with the reason "Too Many Requests" and a wait of 30 reads "Rate limited (429.
    // Too Many Requests), retry after 30 s".
    std::string strText = answer.m_nStatus == 429 ? "Rate limited (" : "Service unavailable (";
    strText += std::to_string(answer.m_nStatus) + ". " + FailureReason(answer) + ")";
    if (nWait > 0) strText += ", retry after " + std::to_string(nWait) + " s";
    pVerdict->entry.strText = strText;
    pVerdict->entry.nStatus = 0;  // the text carries it
    // With a time-out of 64 s, a wait of 64 is retried and one of 65 is an error at once. The
    // caller must set bWaited after the first wait, or a busy server could keep the link waiting
    // again and again. This way out leaves bEntry false.
    if (nWait >= 0 && nWait <= context.timeOut.count() && !context.bWaited) {
        // The entry is kept for a wait that never ends (the run stopped).
        pVerdict->next = CVerdict::Next::retryLater;
        pVerdict->nWaitSeconds = nWait;
        return;
    }
    pVerdict->bEntry = true;
}

void ModificationTest(const CAnswer& answer, const CJudgeContext& context, CVerdict* pVerdict) {
    // The outcome is unknownDate whether or not an entry is made, which lets ApplyHistoryVerdict
    // judge the link again by its validators.
    if (answer.m_tModified == 0) {
        // Without a date the difference counts as 0, when such documents are wanted.
        pVerdict->outcome = Outcome::unknownDate;
        if (!context.bNoDate) return;
        pVerdict->bEntry = true;
        pVerdict->entry = ModifiedEntry(answer.m_strModified);
        return;
    }
    // The last visit counts only when it is asked for and positive, so a link at the default of -1
    // falls back to the run's date.
    time64 tReference =
        context.bLastVisit && context.tLastVisit > 0 ? context.tLastVisit : context.tDate;
    // A difference of 0 is not below zero, so a document dated exactly at the reference time
    // counts as modified.
    if (DiffTime(answer.m_tModified, tReference) < 0) {
        pVerdict->outcome = Outcome::unchanged;
        return;
    }
    pVerdict->outcome = Outcome::modified;
    pVerdict->bEntry = true;
    pVerdict->entry = ModifiedEntry(answer.m_strModified);
}

// Texts cut to their bound.
void Bound(std::string* pstr, std::size_t nMax) {
    if (pstr->size() > nMax) pstr->resize(nMax);
}

}  // namespace

std::string InvalidStatusLine(const std::string& strText) {
    // Bounds the bytes read, not the text made: an escaped byte takes four characters, so 40 bytes
    // can become 160.
    constexpr std::size_t kShown = 40;
    std::string str = "Invalid status line (";
    for (std::size_t i = 0; i < strText.size() && i < kShown; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative: it would count as below
        // 0x20 and print as ffffffe9 instead of e9.
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        // The backslash is escaped too, so that a server sending the four characters \x0d cannot
        // be confused with one sending a carriage return.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char szHex[8];
            std::snprintf(szHex, sizeof szHex, "\\x%02x", c);
            str += szHex;
        } else {
            str += static_cast<char>(c);
        }
    }
    if (strText.size() > kShown) str += "...";
    return str + ")";
}

// Meant to run once for an answer: the status stays 0, so a second call would wrap the text in
// "Invalid status line (...)" again.
void KeepAnswer(CAnswer* pAnswer) {
    constexpr std::size_t kText = 1024;
    CAnswer& answer = *pAnswer;
    answer.m_strVersion.clear();  // nothing reads it
    if (answer.m_nStatus == 0 && !answer.m_strStatus.empty() && !answer.m_bTimedOut)
        answer.m_strStatus = InvalidStatusLine(answer.m_strStatus);
    else if (answer.m_nStatus == 0)
        Bound(&answer.m_strStatus, 64);  // cut off by the time-out: only "is there any" counts
    Bound(&answer.m_strStatus, kText);
    Bound(&answer.m_strModified, 256);
    Bound(&answer.m_strLocation, 8 * 1024 + 1);
    Bound(&answer.m_strRealm, kText);
    Bound(&answer.m_strProxyRealm, kText);
    Bound(&answer.m_strETag, kText);
    Bound(&answer.m_strRetryAfter, 64);
}

std::string FailureReason(const CAnswer& answer) {
    if (answer.m_nStatus != 0) {
        if (answer.m_bTimedOut) return "Retrieval timed out";
        return answer.m_strStatus.empty() ? std::string("(no reason given)") : answer.m_strStatus;
    }
    if (!answer.m_strStatus.empty())  // text without a status code: the whole of it
        return answer.m_bTimedOut ? std::string("Retrieval timed out") : answer.m_strStatus;
    using Code = CNetFailure::Code;
    const CNetFailure& failure = answer.m_failure;
    // Said in the page's words where it happened.
    if (failure.code == Code::tls || failure.code == Code::tunnel) return failure.strReason;
    // How the retrieval ended is asked before the socket's code, so a skipped or stopped link is
    // not reported as a connection failure. Only a closed one goes on to the code.
    switch (answer.m_end) {
        case CAnswer::End::timedOut:
            return "Retrieval timed out";
        case CAnswer::End::skipped:
            return "Skipped";
        case CAnswer::End::stopped:
            return "Stopped";
        case CAnswer::End::closed:
            break;
    }
    switch (failure.code) {
        case Code::none:
            return "No answer from the server";
        case Code::hostNotFound:
            return "Host not found";
        case Code::refused:
            return "Connection refused";
        case Code::reset:
            return "Connection reset";
        case Code::hostUnreachable:
            return "Host unreachable";
        case Code::networkUnreachable:
            return "Network unreachable";
        case Code::timedOut:
            return "Connection timed out";
        default:
            // By the socket's number of it, as the page has always said it.
            return "Connection failed (error " + std::to_string(WinSockCode(failure)) + ")";
    }
}

std::string OpenFailureReason(const CNetFailure& failure) {
    using Code = CNetFailure::Code;
    std::string strWhy;
    switch (failure.code) {
        case Code::noDescriptors:
            strWhy = "too many open files";
            break;
        case Code::accessDenied:
            strWhy = "permission denied";
            break;
        case Code::familyNotSupported:
            strWhy = "address family not supported";
            break;
        // A code without words of its own still shows the socket's number, so that the message
        // tells such failures apart.
        default:
            strWhy = "error " + std::to_string(WinSockCode(failure));
            break;
    }
    return "Could not open a connection (" + strWhy + ")";
}

CEntry ErrorEntry(const CAnswer& answer, BOOL bNoDate) {
    CEntry entry;
    entry.kind = CEntry::Kind::error;
    // Stays 0 when no status code came; the text then has to tell the whole story.
    entry.nStatus = answer.m_nStatus;
    entry.strText = FailureReason(answer);
    // The entry is made even when errors are not wanted, only unlisted, and CountEntry then leaves
    // it out of the statistics.
    entry.bListed = bNoDate != FALSE;
    return entry;
}

void CountEntry(const CEntry& entry, BOOL bLastVisit, time64 tLastVisit, CRunStats* pStats) {
    if (!entry.bListed) return;
    ++pStats->nDisplayed;
    // Moves and errors add to nDisplayed alone.
    if (entry.kind != CEntry::Kind::modified) return;
    // The text decides here, not the parsed time. The two counts are independent: an entry without
    // a date still counts as a known visit when its link has one.
    if (!entry.strText.empty()) ++pStats->nKnownModified;
    if (bLastVisit && tLastVisit > 0) ++pStats->nKnownVisited;
}

CVerdict Judge(const CAnswer& answer, const CJudgeContext& context) {
    CVerdict verdict;
    // Counted apart from the verdict: an answer cut off after its status line
    // is still judged by its status. Only a real time-out counts.
    verdict.bTimedOut = answer.m_bTimedOut != FALSE;

    // 0 passes on to its own case below. Without this check a code of 42 would reach the default
    // case and be tested for a modification as if it were a success.
    if (answer.m_nStatus != 0 && (answer.m_nStatus < 100 || answer.m_nStatus > 599)) {
        verdict.outcome = Outcome::error;
        verdict.bEntry = true;
        verdict.entry = ErrorEntry(answer, context.bNoDate);
        // Cut off by the time-out, the line may be a good one not yet whole.
        if (!answer.m_bTimedOut) verdict.entry.strText = "Invalid status line";
        return verdict;
    }
    switch (answer.m_nStatus) {
        case 0:
            verdict.outcome = Outcome::error;
            verdict.bEntry = true;
            verdict.entry = ErrorEntry(answer, context.bNoDate);
            break;
        case 301:
        case 302:
        case 303:
        case 307:
        case 308: {
            std::string strTarget, strWhy;
            if (!ResolveRedirect(context.strURL, answer.m_strLocation, &strTarget, &strWhy)) {
                verdict.outcome = Outcome::error;
                verdict.bEntry = true;
                verdict.entry = ErrorEntry(answer, context.bNoDate);
                verdict.entry.strText = "Bad redirect (" + strWhy + ")";
                break;
            }
            verdict.outcome = Outcome::moved;
            verdict.bEntry = true;
            // The entry carries the resolved address, not the Location as sent, so it is the same
            // text that is looked up on the list and asked next.
            verdict.entry = MovedEntry(strTarget);
            verdict.entry.bPermanent = answer.m_nStatus == 301 || answer.m_nStatus == 308;
            // Judge counts no moves: two addresses that redirect to each other would give retryAt
            // every time, so the caller has to end such a chain.
            if (context.pOnList == nullptr || !context.pOnList->Contains(strTarget)) {
                verdict.next = CVerdict::Next::retryAt;
                verdict.strRetryURL = strTarget;
            }
            break;
        }
        case 405:
        case 501:
            // Some servers refuse HEAD and answer GET.
            if (!context.bGetTried) {
                verdict.outcome = Outcome::error;
                verdict.next = CVerdict::Next::retryWithGet;
                break;
            }
            verdict.outcome = Outcome::error;
            verdict.bEntry = true;
            verdict.entry = ErrorEntry(answer, context.bNoDate);
            break;
        case 429:
        case 503:
            WaitOrFail(answer, context, &verdict);
            break;
        case 401:
            // No entry is filled in for either credential case. A caller that cannot get
            // credentials finds verdict.entry still at its defaults and has to build the error
            // itself.
            verdict.outcome = Outcome::error;
            verdict.next = CVerdict::Next::retryWithAuth;
            break;
        case 407:
            verdict.outcome = Outcome::error;
            verdict.next = CVerdict::Next::retryWithProxyAuth;
            break;
        default:
            // Every code from 201 up that has no case above is an error, 204, 206 and 304
            // included; 100 to 200 go to the date test.
            if (answer.m_nStatus > 200) {
                verdict.outcome = Outcome::error;
                verdict.bEntry = true;
                verdict.entry = ErrorEntry(answer, context.bNoDate);
            } else {
                ModificationTest(answer, context, &verdict);
            }
            break;
    }
    return verdict;
}

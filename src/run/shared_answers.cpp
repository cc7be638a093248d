/*
 * Packs answers into byte strings and back, normalises the address a request is known by, and
 * tracks who asks, who waits and what was answered. Two maps share the request's key: one holds
 * the asker or the packed answer, the other the waiting links. Ask opens a record; Answer or
 * GiveUp ends the asking and empties the waiting list through TakeWaiting. Nothing here sends a
 * request or wakes a link: the caller acts on the indexes it gets back.
 */
#include "run/shared_answers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/text.h"
#include "retrieval/request_target.h"
#include "retrieval/url.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An answer's fields one after the other in one string: the numbers as
// their bytes, each text after its length (two bytes: KeepAnswer has held
// every text under 64 KiB).
template <typename T>
void PutValue(std::string* pstr, T value) {
    // Bytes go in as the machine holds them, so a packed answer is for this process only, not for
    // a file or another machine.
    pstr->append(reinterpret_cast<const char*>(&value), sizeof value);
}
void PutText(std::string* pstr, const std::string& str) {
    // The bound comes before the cast: 70000 bytes are cut to 65535, where the cast alone would
    // wrap to 4464.
    const auto nLength = static_cast<std::uint16_t>(std::min<std::size_t>(str.size(), 0xFFFF));
    PutValue(pstr, nLength);
    pstr->append(str, 0, nLength);
}

// Reads back in the order of writing. It keeps a reference, so the packed string must outlive it.
class CReader {
  public:
    explicit CReader(const std::string& str) : m_str(str) {}
    template <typename T>
    T Value() {
        T value{};
        // A value that would run past the end stays zero, yet the position still moves on, so
        // later reads give zero or empty too.
        if (m_nPos + sizeof value <= m_str.size())
            std::memcpy(&value, m_str.data() + m_nPos, sizeof value);
        m_nPos += sizeof value;
        return value;
    }
    std::string Text() {
        const auto nLength = Value<std::uint16_t>();
        // substr throws when it starts beyond the end, which a short string can lead to; hence the
        // test.
        std::string str = m_nPos < m_str.size() ? m_str.substr(m_nPos, nLength) : std::string();
        m_nPos += nLength;
        return str;
    }

  private:
    const std::string& m_str;
    std::size_t m_nPos = 0;
};

}  // namespace

std::string PackAnswer(const CAnswer& answer) {
    std::string str;
    str.reserve(40 + answer.m_strStatus.size() + answer.m_strModified.size() +
                answer.m_strLocation.size() + answer.m_strETag.size());
    // UnpackAnswer tests the same bits: a timeout with a Retry-After gives 1 + 8 = 9.
    const std::uint8_t nFlags = (answer.m_bTimedOut ? 1 : 0) | (answer.m_bChallenge ? 2 : 0) |
                                (answer.m_bProxyChallenge ? 4 : 0) | (answer.m_bRetryAfter ? 8 : 0);
    PutValue(&str, nFlags);
    PutValue(&str, static_cast<std::uint8_t>(answer.m_end));
    PutValue(&str, static_cast<std::uint8_t>(answer.m_failure.code));
    PutValue(&str, static_cast<std::int32_t>(answer.m_nStatus));
    PutValue(&str, static_cast<std::int64_t>(answer.m_tModified));
    PutValue(&str, static_cast<std::int64_t>(answer.m_nContentLength));
    PutValue(&str, static_cast<std::int32_t>(answer.m_failure.nErrno));
    // No field is tagged, so this order, and the widths above, must change together with
    // UnpackAnswer.
    for (const std::string* pstr :
         {&answer.m_strStatus, &answer.m_strModified, &answer.m_strLocation, &answer.m_strRealm,
          &answer.m_strProxyRealm, &answer.m_strETag, &answer.m_strRetryAfter,
          &answer.m_failure.strReason})
        PutText(&str, *pstr);
    // The string may be kept for the whole run, so spare capacity is given back.
    str.shrink_to_fit();
    return str;
}

CAnswer UnpackAnswer(const std::string& strPacked) {
    CReader in(strPacked);
    CAnswer answer;
    const auto nFlags = in.Value<std::uint8_t>();
    answer.m_bTimedOut = (nFlags & 1) != 0;
    answer.m_bChallenge = (nFlags & 2) != 0;
    answer.m_bProxyChallenge = (nFlags & 4) != 0;
    answer.m_bRetryAfter = (nFlags & 8) != 0;
    answer.m_end = static_cast<CAnswer::End>(in.Value<std::uint8_t>());
    answer.m_failure.code = static_cast<CNetFailure::Code>(in.Value<std::uint8_t>());
    answer.m_nStatus = in.Value<std::int32_t>();
    answer.m_tModified = in.Value<std::int64_t>();
    answer.m_nContentLength = in.Value<std::int64_t>();
    answer.m_failure.nErrno = in.Value<std::int32_t>();
    for (std::string* pstr : {&answer.m_strStatus, &answer.m_strModified, &answer.m_strLocation,
                              &answer.m_strRealm, &answer.m_strProxyRealm, &answer.m_strETag,
                              &answer.m_strRetryAfter, &answer.m_failure.strReason})
        *pstr = in.Text();
    return answer;
}

std::string RequestAddress(const std::string& strURL, const CRoute& route) {
    // The path as SplitURL gives it ("/" when there is none), encoded as the
    // request line carries it.
    std::string strPath = EncodeRequestTarget(SplitURLParts(strURL).strPath);
    if (strPath.empty() || strPath[0] != '/') strPath = "/" + strPath;
    // In "/a%2fb" the escape at 2 becomes "%2F" and the scan goes on at 5. A "%" without two hex
    // digits stays as it is.
    for (std::size_t i = 0; i + 2 < strPath.size(); ++i) {
        if (strPath[i] != '%' || !IsHex(strPath[i + 1]) || !IsHex(strPath[i + 2])) continue;
        strPath[i + 1] = UpperAscii(strPath[i + 1]);
        strPath[i + 2] = UpperAscii(strPath[i + 2]);
        i += 2;
    }
    return route.Key() + strPath;
}

std::optional<CSharedAnswers::CKept> CSharedAnswers::Answered(const std::string& strKey) const {
    auto it = m_requests.find(strKey);
    // A request still being asked has a record too, but no answer to unpack yet.
    if (it == m_requests.end() || !it->second.bAnswered) return std::nullopt;
    return CKept{UnpackAnswer(it->second.strKept), it->second.bAfterWait};
}

int CSharedAnswers::Asker(const std::string& strKey) const {
    auto it = m_requests.find(strKey);
    // An answered request gives -1 as well, since Answer clears the asker.
    return it == m_requests.end() ? -1 : it->second.nAsker;
}

void CSharedAnswers::Ask(const std::string& strKey, int nIndex) {
    m_requests[strKey].nAsker = nIndex;
}

void CSharedAnswers::Wait(const std::string& strKey, int nIndex) {
    m_waiting[strKey].push_back(nIndex);
}

void CSharedAnswers::Unwait(const std::string& strKey, int nIndex) {
    auto it = m_waiting.find(strKey);
    if (it == m_waiting.end()) return;
    std::vector<int>& waiting = it->second;
    // Takes out every entry of the link and keeps the others in order of arrival.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nIndex), waiting.end());
    if (waiting.empty()) m_waiting.erase(it);
}

std::vector<int> CSharedAnswers::Answer(const std::string& strKey, const CAnswer& answer,
                                        bool bAfterWait) {
    CRequest& request = m_requests[strKey];
    // Asker and answer change together, before the waiters are handed back, so a waiter that looks
    // again finds the answer.
    request.nAsker = -1;
    request.bAnswered = true;
    request.bAfterWait = bAfterWait;
    request.strKept = PackAnswer(answer);
    return TakeWaiting(strKey);
}

std::vector<int> CSharedAnswers::GiveUp(const std::string& strKey) {
    auto it = m_requests.find(strKey);
    // Only an unanswered record goes; a kept answer survives a late GiveUp.
    if (it != m_requests.end() && !it->second.bAnswered) m_requests.erase(it);
    return TakeWaiting(strKey);
}

std::vector<int> CSharedAnswers::TakeWaiting(const std::string& strKey) {
    auto it = m_waiting.find(strKey);
    if (it == m_waiting.end()) return {};
    // The list is moved out before its entry is erased, so each waiter is handed back once and the
    // caller may call Wait on the same key again.
    std::vector<int> waiting = std::move(it->second);
    m_waiting.erase(it);
    return waiting;
}

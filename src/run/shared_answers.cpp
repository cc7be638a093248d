#include "run/shared_answers.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "retrieval/request_target.h"
#include "retrieval/url.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string RequestAddress(const std::string& strURL, const CRoute& route) {
    // The path as SplitURL gives it ("/" when there is none), encoded as the
    // request line carries it.
    std::string strPath = EncodeRequestTarget(SplitURLParts(strURL).strPath);
    if (strPath.empty() || strPath[0] != '/') strPath = "/" + strPath;
    for (std::size_t i = 0; i + 2 < strPath.size(); ++i) {
        if (strPath[i] != '%' || !IsHex(strPath[i + 1]) || !IsHex(strPath[i + 2])) continue;
        strPath[i + 1] = UpperAscii(strPath[i + 1]);
        strPath[i + 2] = UpperAscii(strPath[i + 2]);
        i += 2;
    }
    return route.Key() + strPath;
}

const CSharedAnswers::CKept* CSharedAnswers::Answered(const std::string& strKey) const {
    auto it = m_requests.find(strKey);
    return it != m_requests.end() && it->second.bAnswered ? &it->second.kept : nullptr;
}

int CSharedAnswers::Asker(const std::string& strKey) const {
    auto it = m_requests.find(strKey);
    return it == m_requests.end() ? -1 : it->second.nAsker;
}

void CSharedAnswers::Ask(const std::string& strKey, int nIndex) {
    m_requests[strKey].nAsker = nIndex;
}

void CSharedAnswers::Wait(const std::string& strKey, int nIndex) {
    m_requests[strKey].waiting.push_back(nIndex);
}

void CSharedAnswers::Unwait(const std::string& strKey, int nIndex) {
    auto it = m_requests.find(strKey);
    if (it == m_requests.end()) return;
    std::vector<int>& waiting = it->second.waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nIndex), waiting.end());
}

std::vector<int> CSharedAnswers::Answer(const std::string& strKey, CAnswer answer,
                                        bool bAfterWait) {
    CRequest& request = m_requests[strKey];
    request.nAsker = -1;
    request.bAnswered = true;
    request.kept = {std::move(answer), bAfterWait};
    return std::exchange(request.waiting, {});
}

std::vector<int> CSharedAnswers::GiveUp(const std::string& strKey) {
    auto it = m_requests.find(strKey);
    if (it == m_requests.end()) return {};
    std::vector<int> waiting = std::move(it->second.waiting);
    if (!it->second.bAnswered) m_requests.erase(it);
    return waiting;
}

/*
 * Passes finished results to the sinks by index: Flush hands on the unbroken run that starts at
 * m_nNext and stops at the first gap.
 */
#include "run/ordered_results.h"

#include <utility>

void COrderedResults::Add(CLinkResult result) {
    Hold(std::move(result));
    Flush();
}

void COrderedResults::Hold(CLinkResult result) {
    // Copied out first, since result is moved from next.
    const int nIndex = result.nIndex;
    m_waiting.emplace(nIndex, std::move(result));
}

void COrderedResults::Flush() {
    for (auto it = m_waiting.find(m_nNext); it != m_waiting.end(); it = m_waiting.find(m_nNext)) {
        for (auto& pSink : m_sinks)
            pSink->Link(it->second);
        m_waiting.erase(it);
        ++m_nNext;
    }
}

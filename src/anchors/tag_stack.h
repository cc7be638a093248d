// CTagStack: the open elements, innermost on top. Holds the tokenizer's element
// records without owning them.
#pragma once

#include <vector>

struct SGMLElement;

class CTagStack {
  public:
    void Push(const SGMLElement* pElement) { m_stack.push_back(pElement); }
    // The caller checks IsEmpty first.
    const SGMLElement* Pop() {
        const SGMLElement* pTop = m_stack.back();
        m_stack.pop_back();
        return pTop;
    }
    const SGMLElement* Top() const { return m_stack.back(); }
    int GetCount() const { return static_cast<int>(m_stack.size()); }
    bool IsEmpty() const { return m_stack.empty(); }

  private:
    std::vector<const SGMLElement*> m_stack;
};

#include "anchors/sgml_parser.h"

#include <algorithm>
#include <cstring>

namespace {

// Letters and digits of ASCII only.
inline bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Space and every control character; bytes from 128 up are not blanks.
inline bool IsTagBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

inline unsigned char FoldName(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

int CompareNames(const char* pszA, const char* pszB) {
    for (;; ++pszA, ++pszB) {
        unsigned char a = FoldName(*pszA);
        unsigned char b = FoldName(*pszB);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

const SGMLElement* FindElement(const char* pszName, const SGMLDocType* pDocType) {
    int lo = 0;
    int hi = pDocType->nElements;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int nCmp = CompareNames(pDocType->pElements[mid].pszName, pszName);
        if (nCmp == 0) return &pDocType->pElements[mid];
        if (nCmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

CSGMLParser::CSGMLParser(const SGMLDocType* pDocType) : m_pDocType(pDocType) {}

void CSGMLParser::Parse(const char* pBytes, int nCount) {
    const char* p = pBytes;
    const char* pEnd = pBytes + nCount;
    while (p < pEnd) {
        p = SkipRun(p, pEnd);
        if (p < pEnd) ProcessChar(*p++);
    }
}

// Inside a quoted value or a skipped tag every byte but the one that ends it
// does the same thing, so a whole run is taken at once: the calls that follow
// are those of the byte-by-byte machine. Returns where the machine goes on.
const char* CSGMLParser::SkipRun(const char* p, const char* pEnd) {
    char cStop;
    switch (m_nState) {
        case STATE_VALUE_DQ:
            cStop = '"';
            break;
        case STATE_VALUE_SQ:
            cStop = '\'';
            break;
        case STATE_SKIP_TAG:
            cStop = '>';
            break;
        default:
            return p;
    }
    const void* pFound = std::memchr(p, cStop, static_cast<std::size_t>(pEnd - p));
    const char* pStop = pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
    if (m_nState != STATE_SKIP_TAG && m_nAttr != -1 && m_strToken.size() < kMaxToken)
        m_strToken.append(p, std::min<std::size_t>(static_cast<std::size_t>(pStop - p),
                                                   kMaxToken - m_strToken.size()));
    m_nOffset += pStop - p;
    return pStop;
}

void CSGMLParser::ProcessChar(char c) {
    Step step = Step::done;
    do {
        switch (m_nState) {
            case STATE_TEXT:
                step = HandleText(c);
                break;
            case STATE_NEWLINE:
                step = HandleNewline(c);
                break;
            case STATE_NEWLINE_LT:
                step = HandleNewlineLt(c);
                break;
            case STATE_TAG_NAME:
                step = HandleTagName(c);
                break;
            case STATE_END_TAG_NAME:
                step = HandleEndTagName(c);
                break;
            case STATE_TAG:
                step = HandleTag(c);
                break;
            case STATE_ATTR_NAME:
                step = HandleAttrName(c);
                break;
            case STATE_ATTR_END:
                step = HandleAttrEnd(c);
                break;
            case STATE_VALUE_START:
                step = HandleValueStart(c);
                break;
            case STATE_VALUE:
                step = HandleValue(c);
                break;
            case STATE_VALUE_SQ:
                step = HandleQuotedValue(c, '\'');
                break;
            case STATE_VALUE_DQ:
                step = HandleQuotedValue(c, '"');
                break;
            case STATE_AFTER_TAG:
                step = HandleAfterTag(c);
                break;
            case STATE_SKIP_TAG:
                step = HandleSkipTag(c);
                break;
        }
    } while (step == Step::again);
    ++m_nOffset;
}

// A line feed is held back: before an end tag it is never delivered.
CSGMLParser::Step CSGMLParser::HandleText(char c) {
    switch (c) {
        case '<':
            m_strToken.clear();
            m_nState = STATE_TAG_NAME;
            break;
        case '\n':
            m_nState = STATE_NEWLINE;
            break;
        default:
            OnChar(c);
            break;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleNewline(char c) {
    switch (c) {
        case '<':
            m_strToken.clear();
            m_nState = STATE_NEWLINE_LT;
            return Step::done;
        default:
            OnChar('\n');
            m_nState = STATE_TEXT;
            return Step::again;
    }
}

CSGMLParser::Step CSGMLParser::HandleNewlineLt(char c) {
    switch (c) {
        case '/':
            break;  // the held line feed stands before an end tag: dropped
        default:
            OnChar('\n');
            break;
    }
    m_nState = STATE_TAG_NAME;
    return Step::again;
}

CSGMLParser::Step CSGMLParser::HandleTagName(char c) {
    if (IsNameChar(c)) {
        AddToToken(c);
        return Step::done;
    }
    switch (c) {
        case '/':
            m_nState = STATE_END_TAG_NAME;
            return Step::done;
        default:
            break;
    }
    // Any other byte ends the name and is used up with it. The tag of an
    // unknown element is skipped; so is a marker's, once it is reported.
    const SGMLElement* pElement = FindElement(m_strToken.c_str(), m_pDocType);
    if (pElement == nullptr || pElement->nContent == kContentMarker) {
        if (pElement != nullptr) {
            m_pElement = pElement;
            m_nAttr = -1;
            for (int i = 0; i < pElement->nAttrs; ++i)
                m_bAttrSet[i] = FALSE;
            OnStartTag(pElement);
        }
        m_strToken.clear();
        m_nState = c == '>' ? STATE_TEXT : STATE_SKIP_TAG;
        return Step::done;
    }
    m_pElement = pElement;
    for (int i = 0; i < pElement->nAttrs; ++i) {
        m_bAttrSet[i] = FALSE;
        m_strAttrValue[i].clear();
        m_nAttrValueStart[i] = -1;
        m_nAttrValueEnd[i] = -1;
    }
    m_strToken.clear();
    m_nAttr = -1;
    if (c == '>') {
        CompleteStartTag();
    } else {
        m_nState = STATE_TAG;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleEndTagName(char c) {
    if (IsNameChar(c)) {
        AddToToken(c);
        return Step::done;
    }
    // An end tag without a name closes the innermost open element.
    const SGMLElement* pElement = nullptr;
    if (m_strToken.empty()) {
        if (!m_tagStack.IsEmpty()) pElement = m_tagStack.Top();
    } else {
        pElement = FindElement(m_strToken.c_str(), m_pDocType);
    }
    if (pElement != nullptr) {
        m_pElement = pElement;
        EndElement(pElement);
    }
    m_strToken.clear();
    m_nAttr = -1;
    m_nState = c == '>' ? STATE_TEXT : STATE_SKIP_TAG;
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleTag(char c) {
    if (IsTagBlank(c)) return Step::done;
    switch (c) {
        case '>':
            CompleteStartTag();
            break;
        default:
            m_strToken.assign(1, c);
            m_nState = STATE_ATTR_NAME;
            break;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleAttrName(char c) {
    if (IsTagBlank(c)) {
        FindAttribute(m_strToken);
        m_strToken.clear();
        m_nState = STATE_ATTR_END;
        return Step::done;
    }
    switch (c) {
        case '>':
            FindAttribute(m_strToken);
            m_strToken.clear();
            CompleteStartTag();
            break;
        case '=':
            FindAttribute(m_strToken);
            m_strToken.clear();
            m_nState = STATE_VALUE_START;
            break;
        default:
            AddToToken(c);
            break;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleAttrEnd(char c) {
    if (IsTagBlank(c)) return Step::done;
    switch (c) {
        case '>':
            CompleteStartTag();
            break;
        case '=':
            m_nState = STATE_VALUE_START;
            break;
        default:
            // The attribute before keeps its empty value.
            m_strToken.assign(1, c);
            m_nState = STATE_ATTR_NAME;
            break;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleValueStart(char c) {
    if (IsTagBlank(c)) return Step::done;
    switch (c) {
        case '>':
            CompleteStartTag();  // the attribute keeps its empty value
            break;
        case '\'':
            m_nValueStart = m_nOffset + 1;
            m_nState = STATE_VALUE_SQ;
            break;
        case '"':
            m_nValueStart = m_nOffset + 1;
            m_nState = STATE_VALUE_DQ;
            break;
        default:
            m_nValueStart = m_nOffset;
            AppendToValue(c);
            m_nState = STATE_VALUE;
            break;
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleValue(char c) {
    if (IsTagBlank(c)) {
        SetAttrValue(m_strToken);
        m_strToken.clear();
        m_nState = STATE_TAG;
        return Step::done;
    }
    switch (c) {
        case '>':
            SetAttrValue(m_strToken);
            m_strToken.clear();
            CompleteStartTag();
            break;
        default:
            AppendToValue(c);
            break;
    }
    return Step::done;
}

// No escapes: only the value's own closing quote ends it.
CSGMLParser::Step CSGMLParser::HandleQuotedValue(char c, char cQuote) {
    if (c == cQuote) {
        SetAttrValue(m_strToken);
        m_strToken.clear();
        m_nState = STATE_TAG;
    } else {
        AppendToValue(c);
    }
    return Step::done;
}

CSGMLParser::Step CSGMLParser::HandleAfterTag(char c) {
    switch (c) {
        case '\n':
            return Step::done;  // line feeds right after a start tag are dropped
        default:
            m_nState = STATE_TEXT;
            return Step::again;
    }
}

CSGMLParser::Step CSGMLParser::HandleSkipTag(char c) {
    switch (c) {
        case '>':
            m_nState = STATE_TEXT;
            break;
        default:
            break;
    }
    return Step::done;
}

void CSGMLParser::CompleteStartTag() {
    StartElement();
    m_nState = STATE_AFTER_TAG;
}

// A value of an unknown attribute is thrown away at its end, so it need not be
// kept while it is read (icon data can run to many kilobytes).
void CSGMLParser::AppendToValue(char c) {
    if (m_nAttr != -1) AddToToken(c);
}

void CSGMLParser::StartElement() {
    OnStartTag(m_pElement);
    if (m_pElement->nContent != 1 && m_pElement->nContent != 7) m_tagStack.Push(m_pElement);
}

// Closes every element opened after pElement, innermost first, then pElement
// itself; when pElement is not open, all but the outermost element.
void CSGMLParser::EndElement(const SGMLElement* pElement) {
    if (pElement->nContent == 1) return;
    if (pElement->nContent == kContentMarker) {
        OnEndTag(pElement);
        return;
    }
    while (!m_tagStack.IsEmpty()) {
        if (m_tagStack.Top() != pElement && m_tagStack.GetCount() == 1) return;
        const SGMLElement* pTop = m_tagStack.Pop();
        OnEndTag(pTop);
        if (pTop == pElement) return;
    }
}

void CSGMLParser::FindAttribute(const std::string& strName) {
    int lo = 0;
    int hi = m_pElement->nAttrs;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int nCmp = CompareNames(m_pElement->apszAttrs[mid], strName.c_str());
        if (nCmp == 0) {
            m_nAttr = mid;
            m_bAttrSet[mid] = TRUE;
            m_strAttrValue[mid].clear();
            m_nAttrValueStart[mid] = -1;
            m_nAttrValueEnd[mid] = -1;
            return;
        }
        if (nCmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    m_nAttr = -1;
}

// Called on the byte that ends the value (its closing quote, a blank or '>'),
// so the value's bytes end where that byte stands.
void CSGMLParser::SetAttrValue(const std::string& strValue) {
    if (m_nAttr != -1) {
        m_strAttrValue[m_nAttr] = strValue;
        m_nAttrValueStart[m_nAttr] = m_nValueStart;
        m_nAttrValueEnd[m_nAttr] = m_nOffset;
    }
    m_nAttr = -1;
}

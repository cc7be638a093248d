// The page's escaping: no text from outside (a server's status or headers, a
// URL) brings markup into the page. EscapeText's output has no < > " and every
// & in it starts one of its entities, so it reads back as the text; EscapeHref
// leaves & as written and turns exactly < > " into entities.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/result_page.h"

namespace {

// Reads EscapeText's output back; false for an & that starts none of its entities.
bool Unescape(const std::string& str, std::string* pOut) {
    static const std::pair<std::string_view, char> s_entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    for (std::size_t i = 0; i < str.size();) {
        if (str[i] != '&') {
            *pOut += str[i++];
            continue;
        }
        bool bKnown = false;
        for (const auto& [entity, c] : s_entities) {
            if (std::string_view(str).substr(i, entity.size()) == entity) {
                *pOut += c;
                i += entity.size();
                bKnown = true;
                break;
            }
        }
        if (!bKnown) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strIn(reinterpret_cast<const char*>(pData), nSize);

    const std::string strText = EscapeText(strIn);
    Require(strText.find_first_of("<>\"") == std::string::npos, "no < > \" in escaped text");
    std::string strBack;
    Require(Unescape(strText, &strBack), "every & of escaped text starts an entity");
    Require(strBack == strIn, "escaped text reads back as the text");

    const std::string strHref = EscapeHref(strIn);
    Require(strHref.find_first_of("<>\"") == std::string::npos, "no < > \" in an escaped URL");
    std::string strExpected;
    for (char c : strIn) {
        switch (c) {
            case '<':
                strExpected += "&lt;";
                break;
            case '>':
                strExpected += "&gt;";
                break;
            case '"':
                strExpected += "&quot;";
                break;
            default:
                strExpected += c;
        }
    }
    Require(strHref == strExpected, "an escaped URL differs from the URL only in < > \"");
    return 0;
}

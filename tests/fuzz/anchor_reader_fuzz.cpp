// The anchor-file reader takes its input in blocks that may end at any byte:
// the same bytes given whole, byte by byte and in blocks cut where the input
// says give the same callbacks and the same anchors.
//
// Input: the anchor file, then (read from the end) the number of cuts and
// two bytes per cut for where it falls.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "anchors/anchor_doc_type.h"
#include "anchors/html_parser.h"
#include "anchors/references.h"
#include "anchors/sgml_parser.h"
#include "fuzz_check.h"

namespace {

void AppendField(std::string* pLog, const std::string& str) {
    *pLog += std::to_string(str.size()) + ':' + str;
}

// Every callback of the tokenizer, one after the other, in a text that cannot
// be read two ways (values carry their length).
class CRecordingParser : public CSGMLParser {
  public:
    CRecordingParser() : CSGMLParser(&g_anchorDocType) {}
    std::string m_strLog;

  protected:
    void OnChar(char c) override {
        m_strLog += 'c';
        m_strLog += c;
    }
    void OnEndTag(const SGMLElement* pElement) override {
        m_strLog += 'e';
        AppendField(&m_strLog, pElement->pszName);
    }
    void OnStartTag(const SGMLElement* pElement) override {
        m_strLog += 's';
        AppendField(&m_strLog, pElement->pszName);
        for (int k = 0; k < pElement->nAttrs; ++k) {
            if (!m_bAttrSet[k]) continue;
            m_strLog += 'a' + std::to_string(k);
            AppendField(&m_strLog, m_strAttrValue[k]);
        }
    }
};

void AppendAnchor(std::string* pLog, const CAnchor& anchor) {
    AppendField(pLog, anchor.m_strURL);
    AppendField(pLog, anchor.m_strTitle);
    *pLog += std::to_string(anchor.m_tLastVisit) + ';';
}

// The anchors that the reader builds, and the one it is still building.
std::string AnchorsOf(const CReferences& refs) {
    std::string strLog;
    for (const auto& pAnchor : refs.m_anchors)
        AppendAnchor(&strLog, *pAnchor);
    if (refs.m_bInAnchor && refs.m_pNewAnchor != nullptr) {
        strLog += "open:";
        AppendAnchor(&strLog, *refs.m_pNewAnchor);
    }
    return strLog;
}

// Feeds strText in the blocks that the cut positions (ascending) make.
void Feed(CSGMLParser* pParser, const std::string& strText, const std::vector<std::size_t>& cuts) {
    std::size_t nStart = 0;
    for (std::size_t nCut : cuts) {
        pParser->Parse(strText.data() + nStart, static_cast<int>(nCut - nStart));
        nStart = nCut;
    }
    pParser->Parse(strText.data() + nStart, static_cast<int>(strText.size() - nStart));
}

struct Result {
    std::string strCallbacks;
    std::string strAnchors;
};

Result Read(const std::string& strText, const std::vector<std::size_t>& cuts) {
    Result result;
    CRecordingParser recorder;
    Feed(&recorder, strText, cuts);
    result.strCallbacks = std::move(recorder.m_strLog);

    CReferences refs;
    CHTMLParser reader(&g_anchorDocType, &refs);
    Feed(&reader, strText, cuts);
    result.strAnchors = AnchorsOf(refs);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    int nCuts = provider.ConsumeIntegralInRange<int>(0, 16);
    std::vector<std::uint16_t> positions;
    for (int i = 0; i < nCuts; ++i)
        positions.push_back(provider.ConsumeIntegral<std::uint16_t>());
    const std::string strText = provider.ConsumeRemainingBytesAsString();

    std::vector<std::size_t> cuts;
    for (std::uint16_t nPos : positions)
        cuts.push_back(nPos % (strText.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < strText.size(); ++i)
        everyByte.push_back(i);

    const Result whole = Read(strText, {});
    const Result inBlocks = Read(strText, cuts);
    const Result byteByByte = Read(strText, everyByte);
    Require(inBlocks.strCallbacks == whole.strCallbacks, "callbacks of the blocks = of the whole");
    Require(inBlocks.strAnchors == whole.strAnchors, "anchors of the blocks = of the whole");
    Require(byteByByte.strCallbacks == whole.strCallbacks, "callbacks byte by byte = of the whole");
    Require(byteByByte.strAnchors == whole.strAnchors, "anchors byte by byte = of the whole");
    return 0;
}

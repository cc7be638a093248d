// The visible text of a page takes its input in blocks that may end at any
// byte: the same bytes given whole, byte by byte and in blocks cut where the
// input says give the same text, masked text, title and fingerprint, and
// keeping the text changes nothing of the fingerprint. The text is words with
// one space between them and blocks on lines of their own, the masked text
// has as many lines and no more words on any, and the title is at most
// CPageText::kMaxTitle bytes of single spaces and no other blank.
//
// Input: the page, then (read from the end) the number of cuts and two bytes
// per cut for where it falls.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "retrieval/page_text.h"

namespace {

struct Result {
    std::string strText;
    std::string strMasked;
    std::string strTitle;
    CTextFingerprint fingerprint;
};

Result Read(const std::string& strPage, const std::vector<std::size_t>& cuts,
            CTextFingerprinter::KeepText keep = CTextFingerprinter::KeepText::yes) {
    CPageText text(keep);
    std::size_t nStart = 0;
    for (std::size_t nCut : cuts) {
        text.Parse(strPage.data() + nStart, nCut - nStart);
        nStart = nCut;
    }
    text.Parse(strPage.data() + nStart, strPage.size() - nStart);
    text.Finish();
    return {text.Text(), text.MaskedText(), text.Title(), text.Fingerprint()};
}

// Words per line, or -1 when the text is not words with one space between
// them on lines that are not empty.
std::vector<int> WordsPerLine(const std::string& str) {
    std::vector<int> words;
    if (str.empty()) return words;
    int nWords = 1;
    char cPrevious = '\n';
    for (char c : str) {
        bool bSeparator = c == ' ' || c == '\n';
        if (static_cast<unsigned char>(c) < 32 && c != '\n') return {-1};
        if (bSeparator && (cPrevious == ' ' || cPrevious == '\n')) return {-1};
        if (c == ' ') ++nWords;
        if (c == '\n') {
            words.push_back(nWords);
            nWords = 1;
        }
        cPrevious = c;
    }
    if (cPrevious == ' ' || cPrevious == '\n') return {-1};
    words.push_back(nWords);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    int nCuts = provider.ConsumeIntegralInRange<int>(0, 16);
    std::vector<std::uint16_t> positions;
    for (int i = 0; i < nCuts; ++i)
        positions.push_back(provider.ConsumeIntegral<std::uint16_t>());
    const std::string strPage = provider.ConsumeRemainingBytesAsString();

    std::vector<std::size_t> cuts;
    for (std::uint16_t nPos : positions)
        cuts.push_back(nPos % (strPage.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < strPage.size(); ++i)
        everyByte.push_back(i);

    const Result whole = Read(strPage, {});
    for (const Result& other : {Read(strPage, cuts), Read(strPage, everyByte)}) {
        Require(other.strText == whole.strText, "text of the blocks = of the whole");
        Require(other.strMasked == whole.strMasked, "masked text of the blocks = of the whole");
        Require(other.strTitle == whole.strTitle, "title of the blocks = of the whole");
        Require(other.fingerprint == whole.fingerprint, "fingerprint of the blocks = of the whole");
    }
    Require(Read(strPage, cuts, CTextFingerprinter::KeepText::no).fingerprint == whole.fingerprint,
            "the fingerprint is the same without the text kept");

    std::vector<int> text = WordsPerLine(whole.strText);
    std::vector<int> masked = WordsPerLine(whole.strMasked);
    Require(text.empty() || text[0] != -1, "the text is words and lines");
    Require(masked.empty() || masked[0] != -1, "the masked text is words and lines");
    Require(masked.size() == text.size(), "as many lines masked");
    for (std::size_t i = 0; i < text.size(); ++i)
        Require(masked[i] <= text[i], "no more words on a line masked");
    Require(whole.strTitle.size() <= CPageText::kMaxTitle, "the title's length");
    Require(whole.strTitle.find("  ") == std::string::npos, "single spaces in the title");
    Require(
        whole.strTitle.empty() || (whole.strTitle.front() != ' ' && whole.strTitle.back() != ' '),
        "the title trimmed");
    Require(std::none_of(whole.strTitle.begin(), whole.strTitle.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 32; }),
            "no control in the title");
    Require(CPageText::SameTitle(whole.strTitle, whole.strTitle), "a title reads as itself");
    return 0;
}

// The modern page over outside texts: titles, URLs, folder names, server
// texts (reasons, locations, Last-Modified values) and file names come from
// the input, and a whole page is written. The page must hold only the
// writer's own markup:
// - it is UTF-8 throughout, without control characters (C0 but tab and line
//   ends, DEL, C1);
// - every '<' begins one of the writer's tags, with only the writer's
//   attributes, each value in double quotes; start and end tags pair up;
// - outside the tags and the style sheet there is no '>' or '"', and every
//   '&' begins one of the escaper's entities; so is every '&' of a value,
//   and no value holds '<' or '>';
// - a link goes only to an http, https, ftp or mailto URL, a relative one or
//   a place on the page;
// - there is one entry for each link that is modified, moved or failed
//   (KindOf) and each link of another scheme, and the figures add up to the
//   links.
//
// Input: the texts from its start, the choices (outcomes, kinds, flags,
// counts, times) from its end.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "report/link_kind.h"
#include "report/modern_page.h"

namespace {

using Outcome = CLinkResult::Outcome;
using Kind = CEntry::Kind;
using Basis = CEntry::Basis;

const std::set<std::string, std::less<>> kTags = {
    "a",     "body",    "details", "div",   "footer", "h1", "h2",    "h3",      "head", "header",
    "html",  "li",      "main",    "meta",  "nav",    "ol", "p",     "section", "span", "strong",
    "style", "summary", "table",   "tbody", "td",     "th", "title", "tr",      "ul"};
const std::set<std::string, std::less<>> kVoid = {"meta"};
const std::set<std::string, std::less<>> kAttributes = {
    "aria-label", "charset", "class", "colspan", "content", "href", "id", "lang", "name", "scope"};

bool IsUTF8(std::string_view str) {
    for (std::size_t i = 0; i < str.size();) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        std::size_t n = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
        if (n == 0 || i + n > str.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(str[i + k]) & 0xC0) != 0x80) return false;
        unsigned char c1 = static_cast<unsigned char>(n > 1 ? str[i + 1] : 0);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return false;
        i += n;
    }
    return true;
}

// Every '&' of str begins one of the escaper's entities.
bool EntitiesOnly(std::string_view str) {
    for (std::size_t i = str.find('&'); i != std::string_view::npos; i = str.find('&', i + 1)) {
        std::string_view rest = str.substr(i);
        if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
            !rest.starts_with("&quot;"))
            return false;
    }
    return true;
}

// An href as a browser reads it: a scheme is a letter, then letters, digits,
// '+', '-' or '.', then ':'; anything else before the first ':' makes the
// address relative. Blanks and control characters a browser would drop may
// not be there at all.
bool IsSafeHref(std::string_view strHref) {
    std::string strValue;
    for (std::size_t i = 0; i < strHref.size();) {
        if (strHref.substr(i).starts_with("&amp;")) {
            strValue += '&';
            i += 5;
        } else {
            strValue += static_cast<char>(std::tolower(static_cast<unsigned char>(strHref[i++])));
        }
    }
    for (char c : strValue)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    std::size_t nEnd = 0;
    if (!strValue.empty() && std::isalpha(static_cast<unsigned char>(strValue[0])) != 0)
        while (++nEnd < strValue.size() &&
               (std::isalnum(static_cast<unsigned char>(strValue[nEnd])) != 0 ||
                strValue[nEnd] == '+' || strValue[nEnd] == '-' || strValue[nEnd] == '.')) {
        }
    if (nEnd == 0 || nEnd >= strValue.size() || strValue[nEnd] != ':') return true;  // relative
    std::string_view strScheme = std::string_view(strValue).substr(0, nEnd);
    return strScheme == "http" || strScheme == "https" || strScheme == "ftp" ||
           strScheme == "mailto";
}

// Checks the page's markup as the rules at the top say.
void CheckMarkup(std::string_view page) {
    Require(IsUTF8(page), "the page is UTF-8");
    for (std::size_t k = 0; k < page.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(page[k]);
        Require((c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0x7F,
                "no C0 control or DEL");
        Require(
            c != 0xC2 || k + 1 >= page.size() || static_cast<unsigned char>(page[k + 1]) >= 0xA0,
            "no C1 control");
    }
    Require(page.starts_with("<!DOCTYPE html>\n"), "the page begins with its doctype");
    std::vector<std::string> open;
    std::size_t i = std::string_view("<!DOCTYPE html>\n").size();
    std::size_t nTextStart = i;
    auto checkText = [&](std::size_t nEnd) {
        std::string_view text = page.substr(nTextStart, nEnd - nTextStart);
        Require(text.find_first_of(">\"") == std::string_view::npos, "no > or \" in text");
        Require(EntitiesOnly(text), "every & of text begins an entity");
    };
    auto isName = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    while (i < page.size()) {
        if (page[i] != '<') {
            ++i;
            continue;
        }
        checkText(i);
        ++i;
        bool bEnd = i < page.size() && page[i] == '/';
        if (bEnd) ++i;
        std::size_t nName = i;
        while (i < page.size() && isName(page[i]))
            ++i;
        std::string strTag(page.substr(nName, i - nName));
        Require(kTags.count(strTag) != 0, "every tag is one of the writer's");
        if (bEnd) {
            Require(i < page.size() && page[i] == '>', "an end tag ends at its name");
            Require(!open.empty() && open.back() == strTag, "an end tag closes the open element");
            open.pop_back();
            nTextStart = ++i;
            continue;
        }
        for (;;) {
            Require(i < page.size(), "a tag is complete");
            if (page[i] == '>') break;
            Require(page[i] == ' ', "attributes are apart");
            std::size_t nAttr = ++i;
            while (i < page.size() && isName(page[i]))
                ++i;
            Require(kAttributes.count(page.substr(nAttr, i - nAttr)) != 0,
                    "every attribute is one of the writer's");
            std::string_view strAttr = page.substr(nAttr, i - nAttr);
            Require(page.substr(i).starts_with("=\""), "every value is in double quotes");
            i += 2;
            std::size_t nClose = page.find('"', i);
            Require(nClose != std::string_view::npos, "every value is closed");
            std::string_view strValue = page.substr(i, nClose - i);
            Require(strValue.find_first_of("<>") == std::string_view::npos, "no < or > in a value");
            Require(EntitiesOnly(strValue), "every & of a value begins an entity");
            if (strAttr == "href") Require(IsSafeHref(strValue), "links go to safe schemes only");
            i = nClose + 1;
        }
        nTextStart = ++i;
        if (strTag == "style") {
            // The writer's own style sheet: its text runs to the end tag.
            std::size_t nEnd = page.find("</style>", i);
            Require(nEnd != std::string_view::npos, "the style sheet ends");
            i = nTextStart = nEnd;
        }
        if (kVoid.count(strTag) == 0) open.push_back(strTag);
    }
    checkText(page.size());
    Require(open.empty(), "every element is closed");
}

std::string Text(FuzzedDataProvider& in) {
    return in.ConsumeRandomLengthString(48);
}

CEntry MakeEntry(FuzzedDataProvider& in, const std::string& strLinkURL) {
    CEntry entry;
    entry.kind = in.PickValueInArray({Kind::moved, Kind::modified, Kind::error});
    entry.strURL = in.ConsumeBool() ? strLinkURL : Text(in);
    entry.strText = Text(in);
    entry.nStatus = in.ConsumeIntegralInRange(-1, 999);
    entry.bListed = in.ConsumeBool();
    entry.bPermanent = in.ConsumeBool();
    entry.basis = in.PickValueInArray({Basis::lastModified, Basis::etag, Basis::size});
    entry.tLastCheck = in.ConsumeIntegralInRange<time64>(0, 4102444800);
    entry.tFailingSince = in.ConsumeIntegralInRange<time64>(0, 4102444800);
    entry.nFailures = in.ConsumeIntegralInRange(0, 100);
    entry.bNewFailure = in.ConsumeBool();
    entry.bAsBefore = in.ConsumeBool();
    return entry;
}

// The page goes to a directory of this process's own, removed at its end.
std::filesystem::path& PageDir() {
    static std::filesystem::path s_dir;
    return s_dir;
}

std::string PagePath() {
    if (PageDir().empty()) {
        PageDir() =
            std::filesystem::temp_directory_path() / ("lp-fuzz-page-" + std::to_string(getpid()));
        std::filesystem::create_directories(PageDir());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(PageDir(), ec);
        });
    }
    return (PageDir() / "page.htm").string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider in(pData, nSize);
    CRunInfo run;
    run.strAnchorFile = Text(in);
    run.tStart = 800000000;
    run.tDate = in.ConsumeIntegralInRange<time64>(0, 4102444800);
    run.bLastVisit = in.ConsumeBool();
    run.bNoDate = in.ConsumeBool();
    run.nTimeOutMs = in.ConsumeIntegral<unsigned>();
    run.bHistory = in.ConsumeBool();

    std::vector<CLinkResult> links(in.ConsumeIntegralInRange(0, 8));
    int nEntries = 0;
    for (std::size_t n = 0; n < links.size(); ++n) {
        CLinkResult& link = links[n];
        link.nIndex = static_cast<int>(n);
        link.strTitle = Text(in);
        link.strURL = Text(in);
        link.folders.resize(in.ConsumeIntegralInRange(0, 3));
        for (std::string& strFolder : link.folders)
            strFolder = Text(in);
        link.outcome = in.PickValueInArray({Outcome::modified, Outcome::unchanged,
                                            Outcome::unknownDate, Outcome::moved, Outcome::error,
                                            Outcome::notChecked, Outcome::notReached});
        link.tLastVisit = in.ConsumeIntegralInRange<time64>(-1, 4102444800);
        link.entries.resize(in.ConsumeIntegralInRange(0, 2));
        for (CEntry& entry : link.entries)
            entry = MakeEntry(in, link.strURL);
        link.bURLCut = in.ConsumeBool();
        if (in.ConsumeBool()) link.strMovedTo = Text(in);
        link.bPermanentMove = in.ConsumeBool();
        const LinkKind kind = KindOf(link);
        if (kind == LinkKind::modified || kind == LinkKind::moved || kind == LinkKind::failed ||
            link.outcome == Outcome::notChecked)
            ++nEntries;
    }
    run.nLinks = static_cast<int>(links.size());

    CRunSummary summary;
    summary.tStart = run.tStart;
    summary.tEnd = run.tStart + in.ConsumeIntegralInRange<time64>(0, 400000);
    summary.bStopped = in.ConsumeBool();
    summary.nTotal = run.nLinks;
    summary.nDone = in.ConsumeIntegralInRange(0, run.nLinks);
    if (in.ConsumeBool()) summary.strCorrectedFile = Text(in);
    summary.stats.nCorrected = summary.strCorrectedFile.empty() ? -1 : nEntries;

    const std::string strPath = PagePath();
    CModernPage page(strPath);
    if (page.Start(run) != 0) return 0;  // the anchor file's name named the page itself
    for (const CLinkResult& link : links)
        page.Link(link);
    Require(page.Finish(summary), "the page is written");

    std::ifstream file(strPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string strPage = text.str();
    CheckMarkup(strPage);

    int nFound = 0;
    for (std::size_t i = strPage.find("<li class=\"entry\">"); i != std::string::npos;
         i = strPage.find("<li class=\"entry\">", i + 1))
        ++nFound;
    Require(nFound == nEntries,
            "one entry for each link modified, moved or failed, and of another scheme");
    int nFigures = 0;
    for (std::size_t i = strPage.find("<span class=\"n\">"); i != std::string::npos;
         i = strPage.find("<span class=\"n\">", i + 1))
        nFigures += std::atoi(strPage.c_str() + i + 16);
    Require(nFigures == run.nLinks, "the figures add up to the links");
    return 0;
}

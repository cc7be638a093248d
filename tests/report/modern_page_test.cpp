// The modern result page, read back through an HTML tokenizer: its sections,
// figures and entries in their order, tidy's verdict, outside text that never
// breaks out of where it stands, the mark of a stopped run, and a page that is
// written whole or not at all. One test renders a large page in a headless
// browser for the eye.
#include "report/modern_page.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/char_refs.h"
#include "platform/file.h"
#include "support/file_text.h"

// posix_spawnp takes the child's environment as an argument, so this is what hands the tools PATH
// and the TZ that SetUp puts in place.
extern char** environ;

namespace {

using Outcome = CLinkResult::Outcome;
using Basis = CEntry::Basis;

// The expected dates further down are worked out from this instant: one day earlier reads Sun Aug
// 06 09:05:03 1995, and 3725 seconds later reads Mon Aug 07 10:07:08 1995. Changing it means
// changing those texts as well.
constexpr time64 tStart = 807786303;  // Mon Aug 07 09:05:03 1995 UTC
constexpr time64 tDay = 86400;

// ---- Running the tools -------------------------------------------------------

struct CProgramResult {
    int nStatus = -1;       // exit status; -1 when the program could not be started
    std::string strOutput;  // standard output and standard error together
};

// Starts the program, reads everything it prints through one pipe until the writers have closed
// it, and only then collects the exit status. Waiting first could hang: a child that fills the
// pipe blocks until somebody reads. args must hold at least the program's name, because argv[0] is
// what gets looked up on PATH.
CProgramResult RunProgram(const std::vector<std::string>& args) {
    CProgramResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added, so the pipe's write end
    // has to become descriptors 1 and 2 before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // argv borrows the characters of args, which outlives the call, and the null pointer pushed
    // after the loop ends the list as exec requires.
    std::vector<char*> argv;
    for (const std::string& strArg : args)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The call returns the error number itself instead of setting errno, which is why strerror is
    // given nRc below.
    int nRc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the read loop. While it stays open the
    // pipe still has a writer, and read would wait for ever instead of reporting the end of the
    // output.
    close(fds[1]);
    if (nRc != 0) {
        close(fds[0]);
        result.strOutput = std::strerror(nRc);
        return result;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the output. Any read error other than an interrupted call ends the
        // loop too, keeping what has arrived so far.
        if (n <= 0) break;
        result.strOutput.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int nWait = 0;
    while (waitpid(pid, &nWait, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal is reported the way a shell does it: signal 9 gives 128 + 9 =
    // 137. The result is therefore not negative, and -1 keeps its one meaning of a program that
    // did not start.
    result.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    return result;
}

// tidy's complaints about a page; empty when it has none.
std::string TidyComplaints(const std::string& strPath) {
    CProgramResult result = RunProgram({"tidy", "-errors", "-q", strPath});
    // A missing tidy yields a text, not an empty string, so the caller's comparison with "" fails
    // with a hint instead of passing without a check.
    if (result.nStatus < 0)
        return "tidy cannot run (scripts/install-deps installs it): " + result.strOutput;
    // An exit status other than 0 with no output would otherwise look like a page without
    // complaints. When there is output, it is returned whatever the status was.
    if (result.nStatus != 0 && result.strOutput.empty())
        return "tidy ended with " + std::to_string(result.nStatus);
    return result.strOutput;
}

// ---- The page as a tree --------------------------------------------------------

struct CNode {
    // The empty tag is what tells text from elements: Text, All and the markup check branch on it,
    // so an element node must have a name.
    std::string strTag;   // empty for text
    std::string strText;  // a text node's text
    std::vector<std::pair<std::string, std::string>> attrs;
    // Children are held by pointer, so a node keeps its address while its parent's vector grows.
    // ParsePage and the pointers handed out by All and First rely on that.
    std::vector<std::unique_ptr<CNode>> children;
    // A plain back pointer that owns nothing; it is null at the root and valid for as long as the
    // tree lives.
    CNode* pParent = nullptr;

    // Null means the attribute is absent, which differs from an attribute with an empty value. If
    // a name occurs twice, the first one counts.
    const std::string* Attr(const std::string& strName) const {
        for (const auto& [strKey, strValue] : attrs)
            if (strKey == strName) return &strValue;
        return nullptr;
    }
    std::string AttrOr(const std::string& strName) const {
        const std::string* p = Attr(strName);
        return p ? *p : std::string("(none)");
    }
    // Both the list and the wanted class are padded with blanks so that whole names match: in "
    // figure moved-permanently " the search for " moved " finds nothing. The names in the
    // attribute have to be separated by blanks for this to work.
    bool HasClass(const std::string& strClass) const {
        const std::string* p = Attr("class");
        if (!p) return false;
        std::string strList = " " + *p + " ";
        return strList.find(" " + strClass + " ") != std::string::npos;
    }
    // Joins the text of the subtree in document order without adding separators, so two
    // neighbouring list items run together. Callers who want one item's text ask that item.
    std::string Text() const {
        if (strTag.empty()) return strText;
        std::string str;
        for (const auto& pChild : children)
            str += pChild->Text();
        return str;
    }
    // Visits the descendants and not the node itself, each parent before its children. That order
    // is what makes All return document order and First the earliest match.
    void Walk(const std::function<void(const CNode&)>& fn) const {
        for (const auto& pChild : children) {
            fn(*pChild);
            pChild->Walk(fn);
        }
    }
    // Descendant elements, in document order, of a tag (any when empty) and a class.
    std::vector<const CNode*> All(const std::string& strWanted,
                                  const std::string& strClass = {}) const {
        std::vector<const CNode*> found;
        Walk([&](const CNode& node) {
            // Text nodes are dropped before the filters; with an empty wanted tag they would
            // otherwise pass as elements.
            if (node.strTag.empty()) return;
            if (!strWanted.empty() && node.strTag != strWanted) return;
            if (!strClass.empty() && !node.HasClass(strClass)) return;
            found.push_back(&node);
        });
        return found;
    }
    // Null when nothing matches. It searches the whole subtree, not just the direct children, so
    // First("a") on an entry may find a link nested several levels down.
    const CNode* First(const std::string& strWanted, const std::string& strClass = {}) const {
        auto found = All(strWanted, strClass);
        return found.empty() ? nullptr : found.front();
    }
};

// Whitespace runs as one blank, none at the ends: the assertions are on
// what a reader sees, not on the page's line breaks.
std::string Squeezed(const std::string& str) {
    std::string strOut;
    bool bBlank = false;
    for (char c : str) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            bBlank = true;
            continue;
        }
        // The blank is written just before the next visible character, so a run at the end is
        // dropped, and a run at the start is dropped because strOut is still empty. "  a \n b "
        // becomes "a b".
        if (bBlank && !strOut.empty()) strOut += ' ';
        bBlank = false;
        strOut += c;
    }
    return strOut;
}

// Accepting null lets tests pass the result of First straight in; a missing element then fails the
// comparison as "(missing)" instead of crashing.
std::string SqueezedText(const CNode* pNode) {
    return pNode ? Squeezed(pNode->Text()) : std::string("(missing)");
}

// Splits one line of the outline at its tabs and undoes the backslash escapes that let a field
// hold a tab or a line break itself. The result has at least one field, even for an empty line, so
// callers may read fields[0] without asking.
std::vector<std::string> Fields(const std::string& strLine) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < strLine.size(); ++i) {
        char c = strLine[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < strLine.size()) {
            // The character after the backslash is consumed here, so an escaped backslash cannot
            // start another escape. t, n and r become their control characters and anything else
            // stands for itself. A backslash at the very end of the line fails the condition above
            // and is kept as it is.
            char e = strLine[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// These elements have no end tag. If ParsePage descended into one of them, everything that follows
// in its parent would wrongly become its child.
const std::set<std::string> kVoidElements = {"area",   "base",  "br",    "col",  "embed",
                                             "hr",     "img",   "input", "link", "meta",
                                             "source", "track", "wbr"};

// The page as Python's HTML tokenizer reads it, built into a tree. Null,
// with the reason in *pstrError, when it cannot be read.
std::unique_ptr<CNode> ParsePage(const std::string& strPath, std::string* pstrError) {
    // LP_TEST_DATA has to be a string literal, since it is joined to the script's path at compile
    // time. Standard error arrives in the same output, and a line whose first field is not S, E or
    // T is passed over below.
    CProgramResult result =
        RunProgram({"python3", LP_TEST_DATA "/report/page_outline.py", strPath});
    if (result.nStatus != 0) {
        *pstrError = "page_outline.py: " + result.strOutput;
        return nullptr;
    }
    auto pRoot = std::make_unique<CNode>();
    // The root needs a tag that is not empty, otherwise Text would treat it as a text node and
    // return nothing. pCurrent, set next, is the innermost open element, to which new nodes are
    // added.
    pRoot->strTag = "#document";
    CNode* pCurrent = pRoot.get();
    std::size_t nPos = 0;
    const std::string& strOut = result.strOutput;
    while (nPos < strOut.size()) {
        std::size_t nEnd = strOut.find('\n', nPos);
        if (nEnd == std::string::npos) nEnd = strOut.size();
        // A raw line break ends a record. One that belongs to a text or an attribute has to come
        // as a backslash and an n, which Fields turns back after the split.
        std::vector<std::string> fields = Fields(strOut.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
        if (fields[0] == "S" && fields.size() >= 2) {
            auto pNode = std::make_unique<CNode>();
            pNode->strTag = fields[1];
            // Names and values alternate from the third field on; the bound i + 1 drops a name
            // that has no value after it.
            for (std::size_t i = 2; i + 1 < fields.size(); i += 2)
                pNode->attrs.emplace_back(fields[i], fields[i + 1]);
            pNode->pParent = pCurrent;
            // The address is taken before the pointer is moved into the parent's list, because
            // pNode is null afterwards while the node itself stays where it is.
            CNode* pNew = pNode.get();
            pCurrent->children.push_back(std::move(pNode));
            if (!kVoidElements.count(pNew->strTag)) pCurrent = pNew;
        } else if (fields[0] == "E" && fields.size() >= 2) {
            // An end tag closes the nearest open element of that name and with it whatever is
            // still open inside. With ul, li and p open, the end of ul makes its parent current.
            // If no open element has the name, the walk reaches the root and nothing changes.
            for (CNode* p = pCurrent; p != pRoot.get(); p = p->pParent) {
                if (p->strTag == fields[1]) {
                    pCurrent = p->pParent;
                    break;
                }
            }
        } else if (fields[0] == "T" && fields.size() >= 2) {
            auto pNode = std::make_unique<CNode>();
            pNode->strText = fields[1];
            pNode->pParent = pCurrent;
            pCurrent->children.push_back(std::move(pNode));
        }
    }
    return pRoot;
}

// ---- A scripted run -------------------------------------------------------------

CEntry Modified(std::string strURL, std::string strText, Basis basis = Basis::lastModified,
                time64 tLastCheck = 0) {
    // strText holds the date as the server sent it, or nothing. The other bases come without a
    // date, and the page then builds its "changed since" fact from tLastCheck.
    CEntry entry;
    entry.kind = CEntry::Kind::modified;
    entry.strURL = std::move(strURL);
    entry.strText = std::move(strText);
    entry.basis = basis;
    entry.tLastCheck = tLastCheck;
    return entry;
}

// The new address goes into strText, the field that carries the date in a modified entry and the
// reason in a failed one. Link reads it back from there.
CEntry Moved(std::string strURL, std::string strTo, bool bPermanent, bool bAsBefore = false) {
    CEntry entry;
    entry.kind = CEntry::Kind::moved;
    entry.strURL = std::move(strURL);
    entry.strText = std::move(strTo);
    entry.bPermanent = bPermanent;
    entry.bAsBefore = bAsBefore;
    return entry;
}

// The tests fill this by position, as in {404, "Not Found", 1, true, 0, false}, so the order of
// the fields is part of its use. Fields left out at the end keep their defaults: a first failure,
// with no known start, that is listed.
struct CFailure {
    // Zero stands for a failure without a status; the page then shows the reason alone, as in
    // "Retrieval timed out".
    int nStatus = 0;
    std::string strReason;
    // How many runs in a row the link has failed, this one included; the page prints it with
    // tSince for a failure that goes on.
    int nFailures = 1;
    bool bNew = false;
    time64 tSince = 0;
    bool bListed = true;
};

// The failure is taken by value so that its reason can be moved out; strFailure data in a caller's
// variable stays as it was.
CEntry Failed(std::string strURL, CFailure failure) {
    CEntry entry;
    entry.kind = CEntry::Kind::error;
    entry.strURL = std::move(strURL);
    entry.strText = std::move(failure.strReason);
    entry.nStatus = failure.nStatus;
    entry.nFailures = failure.nFailures;
    entry.bNewFailure = failure.bNew;
    entry.tFailingSince = failure.tSince;
    entry.bListed = failure.bListed;
    return entry;
}

// A link as a run hands it over: a chain that moved has its end's outcome,
// where it ended, and whether every move was permanent.
CLinkResult Link(std::string strTitle, std::string strURL, std::vector<std::string> folders,
                 Outcome outcome, std::vector<CEntry> entries = {}, time64 tLastVisit = -1) {
    CLinkResult link;
    link.strTitle = std::move(strTitle);
    link.strURL = std::move(strURL);
    link.folders = std::move(folders);
    link.outcome = outcome;
    link.entries = std::move(entries);
    // Three kinds of value are in use: -1 shows as "N/A", 0 as "Never", and a later time as a
    // date.
    link.tLastVisit = tLastVisit;
    // The loop must read link.entries, because the parameter has been moved from. A later moved
    // entry overwrites an earlier one, so both fields describe the last move; the links built here
    // have at most one.
    for (const CEntry& entry : link.entries) {
        if (entry.kind != CEntry::Kind::moved) continue;
        link.strMovedTo = entry.strText;
        link.bPermanentMove = entry.bPermanent;
    }
    return link;
}

// Every outcome and entry kind, in folders two levels deep.
std::vector<CLinkResult> ScriptedRun() {
    // The order of this list is part of the expectations: entries are compared in file order, and
    // the stopped run treats the first six links as done and the rest as not reached. A link added
    // or moved here changes the counts and titles in several tests.
    const std::vector<std::string> tools = {"Work", "Tools"}, work = {"Work"},
                                   personal = {"Personal"};
    std::vector<CLinkResult> links = {
        Link("Changelog", "https://example.org/changes", tools, Outcome::modified,
             {Modified("https://example.org/changes", "Thu, 17 Aug 1995 12:30:45 GMT")},
             tStart - tDay),
        Link("Status board", "http://status.example/", tools, Outcome::unknownDate,
             {Modified("http://status.example/", "")}, 0),
        Link("Old wiki", "http://wiki.example/old", work, Outcome::unchanged,
             {Moved("http://wiki.example/old", "https://wiki.example/new", true)}),
        Link("Search", "http://search.example/", work, Outcome::unchanged),
        Link("Missing page", "http://example.com/gone", work, Outcome::error,
             {Failed("http://example.com/gone", {404, "Not Found", 1, true})}),
        Link("Shop", "http://shop.example/", personal, Outcome::modified,
             {Moved("http://shop.example/", "http://shop.example/home", false),
              Modified("http://shop.example/home", "", Basis::etag, tStart - 7 * tDay)}),
        Link("Forum", "http://forum.example/", personal, Outcome::error,
             {Failed("http://forum.example/",
                     {503, "Service Unavailable", 4, false, tStart - 3 * tDay})}),
        Link("", "http://pics.example/", {}, Outcome::modified,
             {Modified("http://pics.example/", "", Basis::size, tStart - 14 * tDay)}),
        Link("Mail me", "mailto:me@example.org", {}, Outcome::notChecked),
        Link("Bookmarklet", "javascript:void(0)", personal, Outcome::notChecked),
        Link("Slow server", "http://slow.example/", {}, Outcome::error,
             {Failed("http://slow.example/", {0, "Retrieval timed out", 1, false})}),
        Link("Hidden failure", "http://hidden.example/", {}, Outcome::error,
             {Failed("http://hidden.example/", {404, "Not Found", 1, true, 0, false})}),
        Link("Docs", "http://docs.example/a", tools, Outcome::unchanged,
             {Moved("http://docs.example/a", "http://docs.example/b", true, true)}),
        Link("Blog", "http://blog.example/", {}, Outcome::unchanged),
        // A chain that ends at a missing page, its failure not asked to be listed.
        Link("Shortcut", "http://go.example/x", {}, Outcome::error,
             {Moved("http://go.example/x", "http://go.example/gone", false),
              Failed("http://go.example/gone", {404, "Not Found", 1, true, 0, false})}),
    };
    // The index is the link's position in the list, set once the list is complete so that
    // inserting a link needs no renumbering.
    for (std::size_t i = 0; i < links.size(); ++i)
        links[i].nIndex = static_cast<int>(i);
    return links;
}

// A run with every optional part switched on: last visits, unknown dates and history. The tests
// that need less switch parts off again. The timeout is in milliseconds, and the page shows these
// 10000 as 10.
CRunInfo Info(int nLinks) {
    CRunInfo run;
    run.strAnchorFile = "/home/u/bookmarks.html";
    run.tStart = tStart;
    run.tDate = 808662645;  // Thu Aug 17 12:30:45 1995
    run.bLastVisit = TRUE;
    run.bNoDate = TRUE;
    run.nTimeOutMs = 10000;
    run.nLinks = nLinks;
    run.bHistory = true;
    return run;
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds, which gives "01:02:05". The statistics are
// fixed numbers that do not depend on nLinks or on the links written; the page is expected to
// print them as given.
CRunSummary Summary(int nLinks) {
    CRunSummary summary;
    summary.tStart = tStart;
    summary.tEnd = tStart + 3725;
    summary.stats.nContacted = 12;
    summary.stats.nDisplayed = 13;
    summary.stats.nTimedOut = 1;
    summary.stats.nKnownModified = 2;
    summary.stats.nKnownVisited = 1;
    summary.stats.nNotChecked = 2;
    summary.stats.nCorrected = 3;
    summary.stats.nShared = 5;
    summary.nDone = nLinks;
    summary.nTotal = nLinks;
    summary.strCorrectedFile = "/home/u/bookmarks.corrected.html";
    return summary;
}

// Each test gets its own fresh directory and a page path inside it. The usual course is WritePage,
// then Parsed, then assertions on the tree, which reads the file from disk and not anything the
// page object still holds.
class ModernPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The page shows local times, so the zone is fixed before any page is written. tzset makes
        // the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        m_dir = MakeFreshDir("lp_modern");
        m_strPage = (m_dir / "result.htm").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Writes the page of a whole run; false when Start or Finish failed.
    bool WritePage(const CRunInfo& run, const std::vector<CLinkResult>& links,
                   const CRunSummary& summary) {
        // The page object lives for this call alone, so by the time a test reads the file the
        // object has been destroyed as well as finished.
        CModernPage page(m_strPage);
        int nCause = page.Start(run);
        // The helpers use EXPECT because the ASSERT macros return without a value, which a
        // function returning bool or a pointer cannot do. The result is passed on instead, and the
        // test stops by wrapping the call in ASSERT_TRUE.
        EXPECT_EQ(nCause, 0);
        if (nCause != 0) return false;
        for (const CLinkResult& link : links)
            page.Link(link);
        bool bDone = page.Finish(summary);
        EXPECT_TRUE(bDone) << page.Error();
        return bDone;
    }

    enum class Tidy { check, skip };
    // The written page as a tree, and tidy's verdict on it.
    std::unique_ptr<CNode> Parsed(Tidy tidy = Tidy::check) {
        // A complaint from tidy is recorded without stopping, so the tree is still built and the
        // test's own assertions can show more of what is wrong.
        if (tidy == Tidy::check) {
            EXPECT_EQ(TidyComplaints(m_strPage), "");
        }
        std::string strError;
        auto pRoot = ParsePage(m_strPage, &strError);
        EXPECT_NE(pRoot, nullptr) << strError;
        // May be null, with the failure already recorded; callers assert on it before they use the
        // tree.
        return pRoot;
    }

    std::filesystem::path m_dir;
    std::string m_strPage;
};

std::vector<std::string> Ids(const std::vector<const CNode*>& nodes) {
    std::vector<std::string> ids;
    for (const CNode* p : nodes)
        ids.push_back(p->AttrOr("id"));
    return ids;
}

// A missing list gives no titles, which differs from any expected list that has some. An entry
// without a title element appears as "(missing)".
std::vector<std::string> Titles(const CNode* pList) {
    std::vector<std::string> titles;
    if (!pList) return titles;
    for (const CNode* pEntry : pList->All("li", "entry"))
        titles.push_back(SqueezedText(pEntry->First("", "title")));
    return titles;
}

// Returns null for an unknown id, which tests also use to show that a section was left out or that
// a figure's link leads somewhere.
const CNode* SectionById(const CNode& root, const std::string& strId) {
    for (const CNode* p : root.All("section"))
        if (p->AttrOr("id") == strId) return p;
    return nullptr;
}

// The entry of a section with the given title.
const CNode* EntryOf(const CNode& root, const std::string& strSection,
                     const std::string& strTitle) {
    const CNode* pSection = SectionById(root, strSection);
    if (!pSection) return nullptr;
    // Titles are compared after squeezing, and the first match wins, so the titles looked up
    // within one section have to differ.
    for (const CNode* pEntry : pSection->All("li", "entry"))
        if (SqueezedText(pEntry->First("", "title")) == strTitle) return pEntry;
    return nullptr;
}

// "(no entry)" keeps a missing entry apart from an entry without facts. The latter gives an empty
// list, which some cases expect.
std::vector<std::string> FactTexts(const CNode* pEntry) {
    std::vector<std::string> facts;
    if (!pEntry) return {"(no entry)"};
    if (const CNode* pFacts = pEntry->First("ul", "facts"))
        for (const CNode* pFact : pFacts->All("li"))
            facts.push_back(SqueezedText(pFact));
    return facts;
}

using Strings = std::vector<std::string>;

// An entry's address, and where it moved to when it did.
std::string Addresses(const CNode* pEntry) {
    std::string str = SqueezedText(pEntry->First("p", "url"));
    if (const CNode* pTo = pEntry->First("p", "to")) str += " " + SqueezedText(pTo);
    return str;
}

// Compares one full page with tables of expected values: first the header, then figures, sections,
// single entries and the statistics. ASSERT is used where the next line would follow a null
// pointer or index a list of the wrong length.
TEST_F(ModernPageTest, SectionsFiguresAndEntriesOfAScriptedRun) {
    const std::vector<CLinkResult> links = ScriptedRun();
    ASSERT_TRUE(WritePage(Info(15), links, Summary(15)));
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    const CNode& root = *pRoot;

    const CNode* pHtml = root.First("html");
    ASSERT_NE(pHtml, nullptr);
    EXPECT_EQ(pHtml->AttrOr("lang"), "en");
    EXPECT_EQ(SqueezedText(root.First("h1")), "Linkpeek \u2014 15 links checked");
    EXPECT_EQ(SqueezedText(root.First("title")), "Linkpeek \u2014 15 links checked");
    std::vector<std::string> runFacts;
    for (const CNode* p : root.First("ul", "run")->All("li"))
        runFacts.push_back(SqueezedText(p));
    EXPECT_EQ(runFacts,
              (Strings{"Anchor file: /home/u/bookmarks.html", "Started: Mon Aug 07 09:05:03 1995",
                       "Ended: Mon Aug 07 10:07:08 1995", "Elapsed: 01:02:05"}));
    EXPECT_EQ(root.First("", "stopped"), nullptr);

    // The figures, each leading to its section; unchanged has none. Each link
    // is in one of them: they add up to the links.
    struct FigureCase {
        // strSplit has a default so that the rows whose figure has no second line can leave it
        // out.
        std::string strClass, strNumber, strLabel, strHref, strSplit = {};
    };
    // The numbers add up to the 15 links: 3 + 2 + 2 + 4 + 2 + 2. A link that moved counts as moved
    // whatever became of its end: Docs is unchanged, Shop modified and Shortcut failing, yet all
    // three stand under the moves. Shortcut is the "1 failing" of the temporary ones and is not
    // among the 4 failed.
    const std::vector<FigureCase> figures = {
        {"modified", "3", "modified", "#modified"},
        {"moved-permanently", "2", "moved permanently", "#moved-permanently"},
        {"moved-temporarily", "2", "moved temporarily", "#moved-temporarily", "1 failing"},
        {"failed", "4", "failed", "#failed", "3 new \u00B7 1 ongoing"},
        {"not-checked", "2", "not checked", "#not-checked"},
        {"unchanged", "2", "unchanged", "(no link)"},
    };
    auto figureNodes = root.All("li", "figure");
    ASSERT_EQ(figureNodes.size(), figures.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const FigureCase& c = figures[i];
        const CNode* p = figureNodes[i];
        SCOPED_TRACE(c.strClass);
        EXPECT_TRUE(p->HasClass(c.strClass));
        EXPECT_EQ(SqueezedText(p->First("", "n")), c.strNumber);
        EXPECT_EQ(SqueezedText(p->First("", "label")), c.strLabel);
        const CNode* pLink = p->First("a");
        EXPECT_EQ(pLink ? pLink->AttrOr("href") : "(no link)", c.strHref);
        if (pLink) {
            // substr(1) takes off the "#" to leave the id of the section that the link must reach.
            EXPECT_NE(SectionById(root, c.strHref.substr(1)), nullptr);
        }
        EXPECT_EQ(c.strSplit.empty() ? "" : SqueezedText(p->First("", "split")), c.strSplit);
    }

    // The sections in their order, their counts, their entries in file order.
    EXPECT_EQ(Ids(root.All("section")), (Strings{"modified", "moved-permanently",
                                                 "moved-temporarily", "failed", "not-checked"}));
    struct SectionCase {
        std::string strId, strHeading;
        Strings titles;
    };
    // With history on, new failures come before ongoing ones, so Forum stands last although it
    // precedes Slow server in the file. Slow server has bNewFailure false but a single failure and
    // still belongs to the new ones; Forum has failed 4 runs in a row.
    const std::vector<SectionCase> sections = {
        {"modified", "Modified 3", {"Changelog", "Status board", "[Image]"}},
        {"moved-permanently", "Moved permanently 2", {"Old wiki", "Docs"}},
        {"moved-temporarily", "Moved temporarily 2", {"Shop", "Shortcut"}},
        {"failed", "Failed 4", {"Missing page", "Slow server", "Hidden failure", "Forum"}},
        {"not-checked", "Not checked 2", {"Mail me", "Bookmarklet"}},
    };
    for (const SectionCase& c : sections) {
        SCOPED_TRACE(c.strId);
        const CNode* pSection = SectionById(root, c.strId);
        ASSERT_NE(pSection, nullptr);
        EXPECT_EQ(SqueezedText(pSection->First("h2")), c.strHeading);
        EXPECT_EQ(Titles(pSection), c.titles);
    }
    const CNode* pFailed = SectionById(root, "failed");
    std::vector<std::string> parts;
    for (const CNode* p : pFailed->All("h3"))
        parts.push_back(SqueezedText(p));
    EXPECT_EQ(parts, (Strings{"New failures", "Ongoing failures"}));
    // One list for each heading, in the same order as the headings. The section's titles above are
    // these two lists put together.
    auto failedLists = pFailed->All("ol");
    ASSERT_EQ(failedLists.size(), 2u);
    EXPECT_EQ(Titles(failedLists[0]), (Strings{"Missing page", "Slow server", "Hidden failure"}));
    EXPECT_EQ(Titles(failedLists[1]), (Strings{"Forum"}));
    const CNode* pDetails = SectionById(root, "not-checked")->First("details");
    ASSERT_NE(pDetails, nullptr);
    EXPECT_EQ(Titles(pDetails), (Strings{"Mail me", "Bookmarklet"}));
    // The 3 is nCorrected from the summary, not a count of this section, which has 2 entries.
    EXPECT_EQ(SqueezedText(SectionById(root, "moved-permanently")->First("p", "note")),
              "The anchor file with 3 of these addresses corrected was written to "
              "/home/u/bookmarks.corrected.html.");

    // Each entry: where its title points, its URL, its folders, its facts.
    struct EntryCase {
        std::string strSection, strTitle, strHref, strURL, strFolders;
        Strings facts;
    };
    // "(no link)" means that the title is a plain element instead of an anchor: the mailto address
    // gets a link, the javascript one does not. Bookmarklet was given the folder Personal, but
    // entries under "not checked" are expected to show no folder.
    const std::vector<EntryCase> entries = {
        {"modified",
         "Changelog",
         "https://example.org/changes",
         "https://example.org/changes",
         "Work \u203A Tools",
         {"Modified: Thu, 17 Aug 1995 12:30:45 GMT", "Last visit: Sun Aug 06 09:05:03 1995"}},
        {"modified",
         "Status board",
         "http://status.example/",
         "http://status.example/",
         "Work \u203A Tools",
         {"Modified: N/A", "Last visit: Never"}},
        {"modified",
         "[Image]",
         "http://pics.example/",
         "http://pics.example/",
         "(none)",
         {"changed since Mon Jul 24 09:05:03 1995 (size)", "Last visit: N/A"}},
        {"moved-permanently",
         "Old wiki",
         "http://wiki.example/old",
         "http://wiki.example/old \u2192 https://wiki.example/new",
         "Work",
         {}},
        {"moved-permanently",
         "Docs",
         "http://docs.example/a",
         "http://docs.example/a \u2192 http://docs.example/b",
         "Work \u203A Tools",
         {"moved there at the last check too"}},
        // A chain says how its end was judged.
        {"moved-temporarily",
         "Shop",
         "http://shop.example/",
         "http://shop.example/ \u2192 http://shop.example/home",
         "Personal",
         {"changed since Mon Jul 31 09:05:03 1995 (ETag)", "Last visit: N/A"}},
        {"moved-temporarily",
         "Shortcut",
         "http://go.example/x",
         "http://go.example/x \u2192 http://go.example/gone",
         "(none)",
         {"404 Not Found"}},
        {"failed",
         "Missing page",
         "http://example.com/gone",
         "http://example.com/gone",
         "Work",
         {"404 Not Found"}},
        {"failed",
         "Slow server",
         "http://slow.example/",
         "http://slow.example/",
         "(none)",
         {"Retrieval timed out"}},
        // A failure is on the page whether or not failures are listed.
        {"failed",
         "Hidden failure",
         "http://hidden.example/",
         "http://hidden.example/",
         "(none)",
         {"404 Not Found"}},
        {"failed",
         "Forum",
         "http://forum.example/",
         "http://forum.example/",
         "Personal",
         {"503 Service Unavailable", "failing since Fri Aug 04 09:05:03 1995, 4 runs in a row"}},
        {"not-checked", "Mail me", "mailto:me@example.org", "mailto:me@example.org", "(none)", {}},
        {"not-checked", "Bookmarklet", "(no link)", "javascript:void(0)", "(none)", {}},
    };
    for (const EntryCase& c : entries) {
        SCOPED_TRACE(c.strSection + ": " + c.strTitle);
        const CNode* pEntry = EntryOf(root, c.strSection, c.strTitle);
        ASSERT_NE(pEntry, nullptr);
        const CNode* pTitle = pEntry->First("", "title");
        // The title keeps its class whether or not it is a link, so it is found by class alone and
        // its tag then tells which of the two it is.
        EXPECT_EQ(pTitle->strTag == "a" ? pTitle->AttrOr("href") : "(no link)", c.strHref);
        EXPECT_EQ(Addresses(pEntry), c.strURL);
        const CNode* pFolder = pEntry->First("p", "folder");
        EXPECT_EQ(pFolder ? SqueezedText(pFolder) : "(none)", c.strFolders);
        EXPECT_EQ(FactTexts(pEntry), c.facts);
    }
    const CNode* pMovedTo = EntryOf(root, "moved-permanently", "Old wiki")->First("p", "to");
    ASSERT_NE(pMovedTo, nullptr);
    // The same variable now goes from the paragraph to the link inside it; the new address has to
    // be a link of its own, apart from the title's.
    pMovedTo = pMovedTo->First("a");
    ASSERT_NE(pMovedTo, nullptr);
    EXPECT_EQ(pMovedTo->AttrOr("href"), "https://wiki.example/new");

    // The parameters and the statistics, with the classic page's labels.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CNode* pRow : root.First("table", "stats")->All("tr")) {
        // Rows without a data cell, such as headings that span the table, carry no value and are
        // passed over.
        const CNode* pTd = pRow->First("td");
        if (pTd) rows.emplace_back(SqueezedText(pRow->First("th")), SqueezedText(pTd));
    }
    // The whole list is compared at once, so a row that is missing, added or out of order fails
    // too, not just a wrong value.
    const std::vector<std::pair<std::string, std::string>> expectedRows = {
        {"Anchor file:", "/home/u/bookmarks.html"},
        {"Documents modified since:", "Thu Aug 17 12:30:45 1995"},
        {"Last Visit date overrides:", "Yes"},
        {"Documents with unknown date:", "included"},
        {"Timeout limit:", "10"},
        {"URLs contacted:", "12"},
        {"Answers shared:", "5"},
        {"URLs displayed:", "13"},
        {"Retrievals timed out:", "1"},
        {"URLs with known modification date:", "2"},
        {"URLs with known last visit date:", "1"},
        {"URLs not checked (other schemes):", "2"},
        {"Links corrected:", "3"},
        {"Elapsed time:", "01:02:05"},
    };
    EXPECT_EQ(rows, expectedRows);
}

TEST_F(ModernPageTest, WhatTheRunDidNotAskForIsLeftOut) {
    // No history, no last visits, no corrected copy, a long run, no failures listed.
    CRunInfo run = Info(14);
    // Without history there is nothing to tell a new failure from an old one: the headings, the
    // split under the figure and "failing since" go away, and the failures fall back to file
    // order, with Forum second.
    run.bHistory = false;
    run.bLastVisit = FALSE;
    run.bNoDate = FALSE;
    // Milliseconds again, shown as 64 seconds. The zero date on the next line is printed as the
    // start of 1970 and does not make the row disappear.
    run.nTimeOutMs = 64000;
    run.tDate = 0;
    CRunSummary summary = Summary(14);
    // -1 marks a figure that was not kept, and its row is left out; a 0 would be a count. This
    // removes "Links corrected:" here and "Answers shared:" with the next line.
    summary.stats.nCorrected = -1;
    summary.stats.nShared = -1;
    summary.strCorrectedFile.clear();
    // 360061 seconds are 100 hours, 1 minute and 1 second. The hours must run past 24 and past two
    // digits, giving "100:01:01".
    summary.tEnd = tStart + 100 * 3600 + 61;
    ASSERT_TRUE(WritePage(run, ScriptedRun(), summary));
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    const CNode& root = *pRoot;

    const CNode* pFailed = SectionById(root, "failed");
    ASSERT_NE(pFailed, nullptr);
    EXPECT_TRUE(pFailed->All("h3").empty());
    EXPECT_EQ(Titles(pFailed), (Strings{"Missing page", "Forum", "Slow server", "Hidden failure"}));
    EXPECT_EQ(FactTexts(EntryOf(root, "failed", "Forum")), (Strings{"503 Service Unavailable"}));
    // The first list item with the class "failed" is the figure at the top of the page, whose
    // split has to be gone.
    EXPECT_EQ(root.First("li", "failed")->First("", "split"), nullptr);
    EXPECT_EQ(FactTexts(EntryOf(root, "modified", "Changelog")),
              (Strings{"Modified: Thu, 17 Aug 1995 12:30:45 GMT"}));
    EXPECT_EQ(SectionById(root, "moved-permanently")->First("p", "note"), nullptr);

    // "URLs with known last visit date:" is missing from the expected labels although the summary
    // still counts 1: switching last visits off removes the row whatever its number.
    std::vector<std::string> labels;
    for (const CNode* pRow : root.First("table", "stats")->All("tr"))
        if (pRow->First("td")) labels.push_back(SqueezedText(pRow->First("th")));
    EXPECT_EQ(
        labels,
        (Strings{"Anchor file:", "Documents modified since:", "Last Visit date overrides:",
                 "Documents with unknown date:", "Timeout limit:", "URLs contacted:",
                 "URLs displayed:", "Retrievals timed out:", "URLs with known modification date:",
                 "URLs not checked (other schemes):", "Elapsed time:"}));
    const std::string strPage = ReadFileText(m_strPage);
    EXPECT_NE(strPage.find("<td>Thu Jan 01 00:00:00 1970</td>"), std::string::npos);
    EXPECT_NE(strPage.find("<td>No</td>"), std::string::npos);
    EXPECT_NE(strPage.find("<td>not included</td>"), std::string::npos);
    EXPECT_NE(strPage.find("<td>64</td>"), std::string::npos);
    EXPECT_NE(strPage.find("<td>100:01:01</td>"), std::string::npos);
}

// One unchanged link gives no section at all. The page then has a paragraph that says so, and the
// figures stand without links, since there is nothing they could lead to.
TEST_F(ModernPageTest, ARunWithNothingToReportSaysSo) {
    std::vector<CLinkResult> links = {
        Link("Search", "http://search.example/", {}, Outcome::unchanged)};
    ASSERT_TRUE(WritePage(Info(1), links, Summary(1)));
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_TRUE(pRoot->All("section").empty());
    EXPECT_NE(pRoot->First("p", "nothing"), nullptr);
    for (const CNode* pFigure : pRoot->All("li", "figure")) {
        SCOPED_TRACE(pFigure->AttrOr("class"));
        EXPECT_EQ(pFigure->First("a"), nullptr);  // no section to lead to
    }
}

TEST_F(ModernPageTest, AStoppedRunIsMarked) {
    std::vector<CLinkResult> links = ScriptedRun();
    // The first six links keep their results. The others lose their entries too, since a link that
    // was not reached has nothing to show.
    for (std::size_t i = 6; i < links.size(); ++i) {
        links[i].outcome = Outcome::notReached;
        links[i].entries.clear();
    }
    CRunSummary summary = Summary(14);
    summary.bStopped = true;
    summary.nDone = 6;
    ASSERT_TRUE(WritePage(Info(14), links, summary));
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    // The heading counts the links done, not the total: 6, where the run had 14.
    EXPECT_EQ(SqueezedText(pRoot->First("h1")), "Linkpeek \u2014 6 links checked");
    const CNode* pStopped = pRoot->First("", "stopped");
    ASSERT_NE(pStopped, nullptr);
    EXPECT_EQ(SqueezedText(pStopped->First("strong")), "Stopped after 6 of 14 links");
    // The remaining 8 is the summary's 14 minus 6, not a count of the links handed to the page.
    EXPECT_EQ(SqueezedText(pStopped),
              "Stopped after 6 of 14 links: the remaining 8 were not checked.");
    // The mark stands in the header, above the figures.
    EXPECT_EQ(pStopped->pParent->strTag, "header");
}

// As a browser reads an address: a scheme is a letter, then letters, digits,
// "+", "-" or ".", then ":"; anything else is a relative address.
bool IsSafeHref(const std::string& strHref) {
    for (char ch : strHref) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;  // a browser drops them and reads on
    }
    if (strHref.empty()) return false;
    // A scheme must start with a letter, so "/abs/path" and "#top" are relative and need no
    // further look.
    if (!std::isalpha(static_cast<unsigned char>(strHref[0]))) return true;
    std::size_t n = 1;
    while (n < strHref.size() && (std::isalnum(static_cast<unsigned char>(strHref[n])) ||
                                  strHref[n] == '+' || strHref[n] == '-' || strHref[n] == '.'))
        ++n;
    // The name counts as a scheme only when a colon follows it directly. "page.html#top" stops at
    // "#" and "javascript&#58;alert(1)" at "&", so both are relative addresses.
    if (n == strHref.size() || strHref[n] != ':') return true;
    // Schemes are compared in lower case because browsers ignore their case: "HTTPS:" passes and
    // "JaVaScRiPt:" does not.
    std::string strScheme = strHref.substr(0, n);
    for (char& c : strScheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strScheme == "http" || strScheme == "https" || strScheme == "ftp" ||
           strScheme == "mailto";
}

// Nothing but the page's own elements and attributes, and only safe links.
void ExpectOnlyOwnMarkup(const CNode& root) {
    // This is a list of what may occur, not of what is forbidden, so an element nobody thought of
    // fails as well. When the page gains an element or attribute of its own, it has to be added
    // here.
    const std::set<std::string> tags = {"html",  "head",   "meta",    "title",   "style",   "body",
                                        "div",   "header", "h1",      "h2",      "h3",      "ul",
                                        "ol",    "li",     "span",    "strong",  "p",       "a",
                                        "nav",   "main",   "section", "details", "summary", "table",
                                        "tbody", "tr",     "th",      "td",      "footer"};
    const std::set<std::string> attrs = {"lang", "charset", "name",  "content",    "class",
                                         "href", "id",      "scope", "aria-label", "colspan"};
    root.Walk([&](const CNode& node) {
        if (node.strTag.empty()) return;
        EXPECT_TRUE(tags.count(node.strTag)) << "element " << node.strTag;
        for (const auto& [strName, strValue] : node.attrs) {
            EXPECT_TRUE(attrs.count(strName)) << "attribute " << strName << "=" << strValue;
            if (strName == "href") {
                EXPECT_TRUE(IsSafeHref(strValue)) << strValue;
            }
        }
    });
    // The style element is allowed, but exactly one: a second could come only from an outside
    // text.
    EXPECT_EQ(root.All("style").size(), 1u);
}

TEST_F(ModernPageTest, HostileTextsStayText) {
    // Each text tries a different way out of its place: a new element, a quote that ends an
    // attribute, an end tag before a script. The numbers in the alerts tell in a failure message
    // which text got through.
    const std::string strScript = "<script>alert(1)</script>";
    const std::string strAttr = "x\" onmouseover=\"alert(2)";
    const std::string strFolder = "</p><script>alert(3)</script>";
    const std::string strReason = "<img src=x onerror=alert(4)>";
    const std::string strModified = "\"><script>alert(5)</script>";
    const std::string strEntities = "&lt;b&gt; &amp; &#60;";
    // The texts are spread over every place an outside text can stand in: title, address, folder,
    // date, new address and reason. The last title mixes bytes that are not UTF-8, a lone 0xE9 and
    // a sequence cut off after two of its three bytes.
    std::vector<CLinkResult> links = {
        Link(strScript, "javascript:alert(1)", {strFolder, "\"onmouseover=alert(6)"},
             Outcome::modified, {Modified("javascript:alert(1)", strModified)}),
        Link(strAttr, "http://evil.example/\"onmouseover=\"alert(7)", {}, Outcome::moved,
             {Moved("http://evil.example/\"onmouseover=\"alert(7)", " JaVaScRiPt:alert(8)", true)}),
        Link(strEntities, "http://ok.example/", {strEntities}, Outcome::error,
             {Failed("http://ok.example/", {500, strReason, 1, true})}),
        Link("Caf\xE9 \xE2\x80", "http://cafe.example/", {}, Outcome::notChecked),
    };
    CRunInfo run = Info(4);
    run.strAnchorFile = "/home/u/<b>\"list\".htm";
    CRunSummary summary = Summary(4);
    summary.strCorrectedFile = "/tmp/\"><script>alert(9)</script>.htm";
    ASSERT_TRUE(WritePage(run, links, summary));

    const std::string strPage = ReadFileText(m_strPage);
    // This looks at the raw bytes before any parser has interpreted them. The fragments must not
    // occur in the page's own markup either; "<b>" is written with its bracket so that it does not
    // match "<body>".
    for (const char* pszRaw : {"<script", "<img", "\"onmouseover", "\" onmouseover", "<b>"})
        EXPECT_EQ(strPage.find(pszRaw), std::string::npos) << pszRaw;
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    const CNode& root = *pRoot;
    ExpectOnlyOwnMarkup(root);

    // Each text reads back exactly as it came.
    const CNode* pScript = EntryOf(root, "modified", strScript);
    ASSERT_NE(pScript, nullptr);
    EXPECT_EQ(pScript->First("", "title")->strTag, "span");  // javascript: gets no link
    // Text is compared here without squeezing, so blanks added or lost by the page would show.
    EXPECT_EQ(pScript->First("p", "url")->Text(), "javascript:alert(1)");
    EXPECT_EQ(pScript->First("p", "folder")->Text(), strFolder + " \u203A \"onmouseover=alert(6)");
    EXPECT_EQ(FactTexts(pScript), (Strings{"Modified: " + strModified, "Last visit: N/A"}));
    const CNode* pAttr = EntryOf(root, "moved-permanently", strAttr);
    ASSERT_NE(pAttr, nullptr);
    // In the link the quotes are percent-encoded, since a raw one is not valid in an address,
    // while the visible address on the next lines keeps them.
    EXPECT_EQ(pAttr->First("a", "title")->AttrOr("href"),
              "http://evil.example/%22onmouseover=%22alert(7)");
    EXPECT_EQ(pAttr->First("p", "url")->Text(), "http://evil.example/\"onmouseover=\"alert(7)");
    ASSERT_NE(pAttr->First("p", "to"), nullptr);
    EXPECT_EQ(pAttr->First("p", "to")->First("a"), nullptr);
    // Two blanks follow the arrow: one is the page's separator and the other is the leading blank
    // of the address, which the visible text keeps.
    EXPECT_EQ(pAttr->First("p", "to")->Text(), "\u2192  JaVaScRiPt:alert(8)");
    // A title is the anchor file's HTML text: its references read as a
    // browser reads them, and the result is text again.
    const CNode* pEntities = EntryOf(root, "failed", "<b> & <");
    ASSERT_NE(pEntities, nullptr);
    EXPECT_EQ(pEntities->First("", "title")->Text(), "<b> & <");
    // Unlike the title, a folder name is not decoded: its references are shown character by
    // character as they came.
    EXPECT_EQ(pEntities->First("p", "folder")->Text(), strEntities);
    EXPECT_EQ(FactTexts(pEntities), (Strings{"500 " + strReason}));
    // One U+FFFD stands for each byte that cannot be read: one for 0xE9 and two for the cut-off
    // sequence.
    EXPECT_EQ(Titles(SectionById(root, "not-checked")),
              (Strings{"Caf\uFFFD \uFFFD\uFFFD"}));  // not UTF-8: replaced
    EXPECT_EQ(root.First("li", "file")->Text(), "Anchor file: /home/u/<b>\"list\".htm");
    EXPECT_EQ(SqueezedText(SectionById(root, "moved-permanently")->First("p", "note")),
              "The anchor file with 3 of these addresses corrected was written to "
              "/tmp/\"><script>alert(9)</script>.htm.");

    // A browser's store: the note says how its corrected copy goes back in.
    summary.bCorrectedExport = true;
    ASSERT_TRUE(WritePage(run, links, summary));
    // The assignment frees the first tree, so root and every node pointer taken from it are
    // dangling from here on. The remaining check goes through *pRoot.
    pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(SqueezedText(SectionById(*pRoot, "moved-permanently")->First("p", "note")),
              "The bookmarks with 3 of these addresses corrected were written to "
              "/tmp/\"><script>alert(9)</script>.htm, a bookmarks file to import into the browser "
              "(Firefox: Import Bookmarks from HTML; Chromium: Import bookmarks in the bookmark "
              "manager).");
}

TEST_F(ModernPageTest, LinksPointOnlyToWebMailAndRelativeAddresses) {
    struct HrefCase {
        std::string strURL;
        std::string strHref;  // empty: shown without a link
    };
    // The first group lists addresses that get a link, with blanks at the ends cut off,
    // backslashes turned into slashes and unsuitable bytes percent-encoded. The second group is
    // shown as text, including spellings that a browser would still run after dropping tabs, line
    // breaks or control characters. One literal is split in two because the "c" after \xBC would
    // be read as another hex digit.
    const std::vector<HrefCase> cases = {
        {"http://a.example/x?y=1&z=2", "http://a.example/x?y=1&z=2"},
        {"HTTPS://a.example/", "HTTPS://a.example/"},
        {"ftp://files.example/pub/", "ftp://files.example/pub/"},
        {"mailto:me@example.org", "mailto:me@example.org"},
        {"page.html#top", "page.html#top"},
        {"/abs/path", "/abs/path"},
        {"javascript&#58;alert(1)", "javascript&#58;alert(1)"},  // a relative path, not a scheme
        {"  http://a.example/  ", "http://a.example/"},
        {"http://a.example/a b\"<>`{|}^", "http://a.example/a%20b%22%3C%3E%60%7B%7C%7D%5E"},
        {"http://b\xC3\xBC"
         "cher.example/\xFF",
         "http://b%C3%BCcher.example/%FF"},
        {"http://a.example\\x", "http://a.example/x"},
        {"http://[::1]:8080/a[1]", "http://[::1]:8080/a%5B1%5D"},  // brackets: only an IPv6 host
        {"javascript:alert(1)", ""},
        {" JaVaScRiPt:alert(1)", ""},
        {"java\tscript:alert(1)", ""},
        {"java\nscript:alert(1)", ""},
        {"\x01javascript:alert(1)", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"vbscript:msgbox(1)", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    std::vector<CLinkResult> links;
    // Every address becomes one modified entry, so the entries of that section line up with the
    // cases by index.
    for (std::size_t i = 0; i < cases.size(); ++i)
        links.push_back(Link("link " + std::to_string(i), cases[i].strURL, {}, Outcome::modified,
                             {Modified(cases[i].strURL, "")}));
    ASSERT_TRUE(WritePage(Info(static_cast<int>(links.size())), links,
                          Summary(static_cast<int>(links.size()))));
    // tidy's rules for addresses know no IPv6 host in brackets; every other
    // page here is checked by it.
    auto pRoot = Parsed(Tidy::skip);
    ASSERT_NE(pRoot, nullptr);
    ExpectOnlyOwnMarkup(*pRoot);
    auto entries = SectionById(*pRoot, "modified")->All("li", "entry");
    // The count must match before the loop indexes both lists; an address without a link still has
    // to have its entry.
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("URL \"" + cases[i].strURL + "\"");
        const CNode* pTitle = entries[i]->First("", "title");
        EXPECT_EQ(pTitle->strTag == "a" ? pTitle->AttrOr("href") : "", cases[i].strHref);
    }
}

// Random outside texts from pieces that break markup in every way known:
// each reads back as it came (what is not UTF-8 as U+FFFD), the page holds
// only its own markup and tidy finds nothing.
TEST_F(ModernPageTest, RandomOutsideTextsCannotChangeThePage) {
    // One building block and what a reader must see in its place. The expected text of a random
    // string is simply its blocks' shown texts joined together.
    struct Piece {
        const char* pszRaw;
        const char* pszShown;
    };
    // Malformed bytes give one U+FFFD each, so the surrogate \xED\xA0\x80 gives three, while a
    // well-formed control or noncharacter gives one in all. Joining works because no block begins
    // with a UTF-8 continuation byte; one that did could complete a cut-off sequence before it and
    // upset the expectation.
    const Piece pieces[] = {
        {"<", "<"},
        {">", ">"},
        {"&", "&"},
        {"\"", "\""},
        {"'", "'"},
        {"&amp;", "&amp;"},
        {"&#58;", "&#58;"},
        {"&lt", "&lt"},
        {"<script>", "<script>"},
        {"</li>", "</li>"},
        {"</a>", "</a>"},
        {" onmouseover=", " onmouseover="},
        {"javascript:", "javascript:"},
        {"JaVaScRiPt:", "JaVaScRiPt:"},
        {"http://", "http://"},
        {"mailto:", "mailto:"},
        {":", ":"},
        {"/", "/"},
        {"#", "#"},
        {"?", "?"},
        {" ", " "},
        {"\t", "\t"},
        {"\n", "\n"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\u203A", "\u203A"},
        {"<!--", "<!--"},
        {"-->", "-->"},
        {"]]>", "]]>"},
        {"</style>", "</style>"},
        {"{|}^`\\", "{|}^`\\"},
        {"%2", "%2"},
        {"data:", "data:"},
        {"\xFF", "\uFFFD"},
        {"\x01", "\uFFFD"},
        {"\x7F", "\uFFFD"},
        {"\xC2\x85", "\uFFFD"},  // C1 controls: U+0085,
        {"\xC2\x9F", "\uFFFD"},  // U+009F
        {"\xC2\xA0", "\xC2\xA0"},
        {"\xE2\x80", "\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xEF\xBF\xBF", "\uFFFD"},      // noncharacters: U+FFFF,
        {"\xEF\xB7\x90", "\uFFFD"},      // U+FDD0,
        {"\xF4\x8F\xBF\xBE", "\uFFFD"},  // U+10FFFE
        {"\xEF\xBF\xBD", "\uFFFD"},      // U+FFFD itself is a character
        {"\0", "\uFFFD"},
    };
    // The fixed seed makes a failure repeatable. The generator's numbers are laid down by the C++
    // standard, and a plain remainder is used below because the library's distributions may differ
    // between implementations.
    std::mt19937 random(20260101);
    // Returns the raw text and writes the expected one to *pstrShown. A text has 1 to 6 blocks, so
    // it is not empty, though it may consist of blanks alone.
    auto text = [&](std::string* pstrShown) {
        std::string strRaw;
        pstrShown->clear();
        int nPieces = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < nPieces; ++i) {
            const Piece& piece = pieces[random() % std::size(pieces)];
            // As a C string the NUL block is empty, so it is recognised by its first byte and
            // built with an explicit length of one.
            std::string strPiece = piece.pszRaw[0] == 0 ? std::string(1, '\0') : piece.pszRaw;
            strRaw += strPiece;
            *pstrShown += piece.pszShown;
        }
        return strRaw;
    };

    struct Expected {
        std::string strSection, strTitle, strURL, strTo, strFolders, strFact;
    };
    const char* sections[] = {"modified", "moved-permanently", "failed", "not-checked"};
    std::vector<CLinkResult> links;
    std::vector<Expected> expected;
    // Only these four characters count as blank. A control byte such as \x01 does not, because it
    // is shown as U+FFFD.
    auto blank = [](const std::string& str) {
        return str.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    // Links take the four sections in turn, 40 for each. The calls to text share one generator, so
    // adding, removing or reordering a call changes all the texts that come after it.
    for (int i = 0; i < 160; ++i) {
        Expected e;
        e.strSection = sections[i % 4];
        std::string strTitle = text(&e.strTitle);
        e.strTitle = DecodeCharRefs(e.strTitle);  // a title's references read as a browser does
        std::string strURL = text(&e.strURL);
        std::string strShownFolder, strShownReason;
        std::string strFolder = text(&strShownFolder);
        std::string strReason = text(&strShownReason);
        // Blank texts are left out, a blank title reads "[Image]".
        if (blank(strTitle)) e.strTitle = "[Image]";
        // The folder is given twice so that the separator between levels is covered too. When it
        // is blank, both levels and the separator between them disappear.
        e.strFolders = blank(strFolder) ? "" : strShownFolder + " \u203A " + strShownFolder;
        if (blank(strURL)) e.strURL.clear();
        std::vector<CEntry> entries;
        Outcome outcome = Outcome::notChecked;
        if (e.strSection == "modified") {
            outcome = Outcome::modified;
            entries.push_back(Modified(strURL, strReason));
            // A blank date reads "N/A", in the same way as the scripted Status board.
            e.strFact = "Modified: " + (blank(strReason) ? "N/A" : strShownReason);
        } else if (e.strSection == "moved-permanently") {
            outcome = Outcome::moved;
            entries.push_back(Moved(strURL, strReason, true));
            e.strTo = "\u2192 " + strShownReason;
        } else if (e.strSection == "failed") {
            outcome = Outcome::error;
            entries.push_back(Failed(strURL, {404, strReason, 1, true}));
            // Without a reason the status stands alone, with no blank after it.
            e.strFact = blank(strReason) ? "404" : "404 " + strShownReason;
        } else {
            // Entries that were not checked show no folder, whatever the link was given.
            e.strFolders.clear();
        }
        links.push_back(Link(strTitle, strURL, {strFolder, strFolder}, outcome, entries));
        // expected stays in step with links, which is what lets the entries be matched by their
        // position; random titles may repeat and cannot serve as keys.
        expected.push_back(e);
    }
    CRunInfo run = Info(160);
    // With last visits off, an entry has at most one fact. The text of the whole facts list can
    // then be compared with that single fact.
    run.bLastVisit = FALSE;
    ASSERT_TRUE(WritePage(run, links, Summary(160)));
    auto pRoot = Parsed();
    ASSERT_NE(pRoot, nullptr);
    ExpectOnlyOwnMarkup(*pRoot);

    std::map<std::string, std::vector<const CNode*>> found;
    for (const char* pszSection : sections) {
        const CNode* pSection = SectionById(*pRoot, pszSection);
        ASSERT_NE(pSection, nullptr) << pszSection;
        found[pszSection] = pSection->All("li", "entry");
    }
    std::map<std::string, std::size_t> next;
    for (const Expected& e : expected) {
        // The counter of a section starts at 0 when it is first used. Links 0, 4 and 8 are thus
        // entries 0, 1 and 2 of "modified".
        std::size_t n = next[e.strSection]++;
        ASSERT_LT(n, found[e.strSection].size()) << e.strSection;
        const CNode* pEntry = found[e.strSection][n];
        SCOPED_TRACE(e.strSection + " #" + std::to_string(n));
        EXPECT_EQ(pEntry->First("", "title")->Text(), e.strTitle);
        const CNode* pURL = pEntry->First("p", "url");
        // A missing paragraph and an expected empty text are the same here: blank addresses and
        // folders are meant to leave no element behind.
        EXPECT_EQ(pURL ? pURL->Text() : "", e.strURL);
        const CNode* pTo = pEntry->First("p", "to");
        EXPECT_EQ(pTo ? pTo->Text() : "", e.strTo);
        const CNode* pFolder = pEntry->First("p", "folder");
        EXPECT_EQ(pFolder ? pFolder->Text() : "", e.strFolders);
        const CNode* pFacts = pEntry->First("ul", "facts");
        EXPECT_EQ(pFacts ? pFacts->Text() : "", e.strFact);
    }
}

// Every path here must be refused by Start with the right cause, and the calls after it must stay
// harmless: Link does nothing visible, Finish returns false and Error has a text.
TEST_F(ModernPageTest, AStartThatCannotWriteThePageGivesItsCause) {
    const std::string strAnchor = (m_dir / "bookmarks.html").string();
    std::ofstream(strAnchor) << "<A HREF=\"http://a.example/\">a</A>";
    const std::string strLinked = (m_dir / "linked.htm").string();
    // The hard link is a second name for the same file, so comparing path texts would not
    // recognise it as the anchor file.
    std::filesystem::create_hard_link(strAnchor, strLinked);
    std::filesystem::create_directory(m_dir / "dir");
    CModernPage holder((m_dir / "held.htm").string());
    // The holder must really have started and stay alive through the loop, or the case of a page
    // in use by another run would have nothing to collide with.
    ASSERT_EQ(holder.Start(Info(1)), 0);

    struct StartCase {
        const char* pszName;
        std::string strPage;
        int nCause;
    };
    const std::vector<StartCase> cases = {
        {"the anchor file itself", strAnchor, CFile::sharingViolation},
        {"a second name of the anchor file", strLinked, CFile::sharingViolation},
        {"a page another run is writing", (m_dir / "held.htm").string(), CFile::sharingViolation},
        {"a directory that does not exist", (m_dir / "none" / "page.htm").string(), CFile::badPath},
        {"a directory", (m_dir / "dir").string(), CFile::accessDenied},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRunInfo run = Info(1);
        run.strAnchorFile = strAnchor;
        CModernPage page(c.strPage);
        EXPECT_EQ(page.Start(run), c.nCause);
        page.Link(Link("a", "http://a.example/", {}, Outcome::modified,
                       {Modified("http://a.example/", "")}));
        EXPECT_FALSE(page.Finish(Summary(1)));
        EXPECT_FALSE(page.Error().empty());
    }
    // After all the refused starts the anchor file still has its content, under both of its names,
    // since they share one file.
    EXPECT_EQ(ReadFileText(strAnchor), "<A HREF=\"http://a.example/\">a</A>");
    holder.Abandon();
}

// /dev/full opens like a file but fails every write with ENOSPC. Start therefore succeeds, and the
// error has to be remembered or found by the time Finish reports it.
TEST_F(ModernPageTest, AFullDiskFailsTheFinish) {
    CModernPage page("/dev/full");
    ASSERT_EQ(page.Start(Info(14)), 0);
    for (const CLinkResult& link : ScriptedRun())
        page.Link(link);
    EXPECT_FALSE(page.Finish(Summary(14)));
    EXPECT_EQ(page.Error(), "No space left on device");
    EXPECT_EQ(page.Path(), "/dev/full");
}

TEST_F(ModernPageTest, AnAbandonedPageLeavesThePreviousOneInPlace) {
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // disk before the page starts.
    std::ofstream(m_strPage) << "previous page";
    {
        CModernPage page(m_strPage);
        ASSERT_EQ(page.Start(Info(14)), 0);
        for (const CLinkResult& link : ScriptedRun())
            page.Link(link);
        page.Abandon();
        // An abandoned page cannot be finished afterwards; the false result shows that the call
        // did not put the page in place after all.
        EXPECT_FALSE(page.Finish(Summary(14)));
    }
    EXPECT_EQ(ReadFileText(m_strPage), "previous page");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        names.push_back(entry.path().filename());
    // The old page is the only file left, so whatever the page wrote while it was under way has
    // been removed too.
    EXPECT_EQ(names, (Strings{"result.htm"}));

    {
        CModernPage page(m_strPage);  // gone before its Finish
        ASSERT_EQ(page.Start(Info(14)), 0);
        page.Link(ScriptedRun()[0]);
    }
    EXPECT_EQ(ReadFileText(m_strPage), "previous page");
}

// A run of 300 links such as a bookmarks file gives, for the eye: the page
// and its picture in a desktop-sized headless browser go to the artifacts.
std::vector<CLinkResult> LargeRun() {
    // The folders are dealt out by i % 5, and the last choice is no folder at all.
    const std::vector<std::vector<std::string>> folders = {
        {"Work", "Tools"}, {"Work", "Reading"}, {"Personal", "Recipes"}, {"Personal"}, {}};
    const char* sites[] = {"docs",  "blog",   "news", "wiki", "shop",
                           "forum", "status", "mail", "code", "photos"};
    std::vector<CLinkResult> links;
    for (int i = 0; i < 300; ++i) {
        std::string strSite = sites[i % 10];
        std::string strURL = "https://" + strSite + std::to_string(i) + ".example.org/" +
                             (i % 3 ? "articles/2024/a-rather-long-path-name-" : "") +
                             std::to_string(i) + (i % 7 == 0 ? "?ref=bookmarks&lang=en" : "");
        std::string strTitle = strSite + " " + std::to_string(i) +
                               (i % 4 ? ": notes, release history and the team's pages" : "");
        strTitle[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(strTitle[0])));
        CLinkResult link = Link(strTitle, strURL, folders[i % folders.size()], Outcome::unchanged);
        link.nIndex = i;
        // Every fifth link was never visited; the others were visited up to 39 days before the
        // run.
        link.tLastVisit = i % 5 == 0 ? 0 : tStart - (i % 40) * tDay;
        // The first condition that fits decides, so the later groups are smaller than their
        // divisors suggest. Link 41 fits this one (41 % 8 is 1) and also the next (41 % 19 is 3),
        // and is modified.
        if (i % 8 == 1) {
            link.outcome = Outcome::modified;
            link.entries.push_back(i % 16 == 1
                                       ? Modified(strURL, "Sat, 05 Aug 1995 16:20:00 GMT")
                                       : Modified(strURL, "", Basis::etag, tStart - 10 * tDay));
        } else if (i % 19 == 3) {
            link.outcome = Outcome::moved;
            link.entries.push_back(
                Moved(strURL, "https://www." + strSite + ".example.org/new/" + std::to_string(i),
                      true, i % 38 == 3));
        } else if (i % 29 == 5) {
            link.outcome = Outcome::moved;
            link.entries.push_back(
                Moved(strURL, "https://" + strSite + ".example.org/login?next=%2F", false));
        } else if (i % 13 == 6) {
            link.outcome = Outcome::error;
            // Link 6 is a new failure: status 0, a timeout, one run. Link 19 is an ongoing one: 19
            // % 26 is not 6, 19 % 3 is 1 and gives 404, and 2 + 19 % 9 makes 3 runs, failing for 3
            // * 7 = 21 days.
            bool bNew = i % 26 == 6;
            link.entries.push_back(Failed(
                strURL, {i % 3 == 0 ? 0 : 404, i % 3 == 0 ? "Retrieval timed out" : "Not Found",
                         bNew ? 1 : 2 + i % 9, bNew, tStart - (2 + i % 9) * 7 * tDay}));
        } else if (i % 23 == 7) {
            link.outcome = Outcome::notChecked;
            // Of the links not checked, odd ones get a script address and even ones a browser's
            // own query address; neither is a web address.
            link.strURL = i % 2 ? "javascript:(function(){location.href='x'})()"
                                : "place:sort=8&maxResults=10";
        }
        links.push_back(link);
    }
    return links;
}

TEST_F(ModernPageTest, ScreenshotOfALargeRun) {
    const std::filesystem::path artifacts = LP_ARTIFACTS;
    std::filesystem::create_directories(artifacts);
    const std::vector<CLinkResult> links = LargeRun();
    CRunSummary summary = Summary(300);
    summary.tEnd = tStart + 95;
    summary.stats.nContacted = 290;
    summary.stats.nDisplayed = 120;
    summary.stats.nNotChecked = 8;
    // The path now points outside m_dir, so TearDown leaves the page and its picture in place.
    // WritePage and the tidy check use the new path.
    m_strPage = (artifacts / "modern_page.html").string();
    ASSERT_TRUE(WritePage(Info(300), links, summary));
    EXPECT_EQ(TidyComplaints(m_strPage), "");

    // The browser's profile stays in the test's directory: it starts out empty and is removed with
    // it.
    const std::filesystem::path profile = m_dir / "chromium-profile";
    std::filesystem::create_directories(profile);
    const std::string strShot = (artifacts / "modern_page.png").string();
    // An old picture has to go first, since the check below takes the file's existence as a sign
    // that this run made it.
    std::filesystem::remove(strShot);
    // The browser runs under timeout, which ends it after 120 seconds, so that a browser that
    // hangs cannot hold up the tests.
    std::vector<std::string> args = {"timeout",
                                     "120",
                                     "chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     "--screenshot=" + strShot,
                                     "--window-size=1280,2000"};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses root
    // The address is formed by plain joining, so the path has to be absolute, and the page must be
    // the last argument.
    args.push_back("file://" + m_strPage);
    CProgramResult result = RunProgram(args);
    // A browser that does not work here skips the test instead of failing it. The page itself has
    // been written and checked by tidy by then; only the picture is missing.
    if (result.nStatus != 0 || !std::filesystem::exists(strShot)) {
        // Keeps the last 600 bytes of the output, where the cause of a failed start is most likely
        // to stand.
        std::string strTail = result.strOutput.size() > 600
                                  ? result.strOutput.substr(result.strOutput.size() - 600)
                                  : result.strOutput;
        GTEST_SKIP() << "Chromium cannot start here (status " << result.nStatus
                     << "; scripts/install-deps installs it): " << strTail;
    }
    std::string strPng = ReadFileText(strShot);
    // The eight bytes every PNG file begins with; a file cut off or in another format fails here
    // before its size is looked at.
    EXPECT_EQ(strPng.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    EXPECT_GT(strPng.size(), 20000u);  // not a blank page
}

}  // namespace

/*
 * Turns a list of folders and links into a bookmarks HTML file and writes it beside, never over,
 * the store it came from. The text is made in one pass over the links, with a stack of open
 * folders deciding which lists to close and open before each link. Folders are written when a link
 * needs them, so one without links below it does not appear.
 */
#include "report/bookmarks_export.h"

#include <string_view>

#include "platform/char_refs.h"
#include "platform/file.h"
#include "platform/replacement_file.h"
#include "res/strings.h"

namespace {

constexpr char g_szNoName[] = "No file name was given for the corrected bookmarks.";
constexpr char g_szSameFile[] =
    "The corrected bookmarks cannot replace the browser's own bookmarks: choose another name.";

std::string Indent(std::size_t nDepth) {
    return std::string(4 * (nDepth + 1), ' ');
}

// The folders from the top down to nFolder.
std::vector<int> ChainTo(const CBookmarksExport& list, int nFolder) {
    std::vector<int> chain;
    // Each parent must have a lower index than its child, so a loop in the parents ends the walk
    // instead of running forever; an index out of range ends it too.
    while (nFolder >= 0 && static_cast<std::size_t>(nFolder) < list.folders.size() &&
           (chain.empty() || nFolder < chain.back())) {
        chain.push_back(nFolder);
        nFolder = list.folders[static_cast<std::size_t>(nFolder)].nParent;
    }
    return {chain.rbegin(), chain.rend()};
}

std::string OneLine(std::string_view str) {
    std::string strOut(str);
    for (char& c : strOut)
        if (c == '\r' || c == '\n') c = ' ';
    return strOut;
}

}  // namespace

std::string BookmarksExportText(const CBookmarksExport& list) {
    std::string strOut =
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
        "<TITLE>Bookmarks</TITLE>\n"
        "<H1>Bookmarks</H1>\n"
        "<DL><p>\n";
    // The folders whose lists are open, outermost first; its size is also the indent depth.
    std::vector<int> open;
    for (const CExportLink& link : list.links) {
        const std::vector<int> chain = ChainTo(list, link.nFolder);
        std::size_t nSame = 0;
        // Keeps the shared upper folders open. From {0, 2} to {0, 3} nSame is 1: folder 2 is
        // closed, 3 is opened and 0 stays. Links of one folder that are not together would repeat
        // its heading.
        while (nSame < open.size() && nSame < chain.size() && open[nSame] == chain[nSame])
            ++nSame;
        while (open.size() > nSame) {
            // Popped before indenting, so that the closing tag lines up with its opening one,
            // which was written before the push.
            open.pop_back();
            strOut += Indent(open.size()) + "</DL><p>\n";
        }
        for (std::size_t i = nSame; i < chain.size(); ++i) {
            const CExportFolder& folder = list.folders[static_cast<std::size_t>(chain[i])];
            strOut += Indent(open.size()) + "<DT><H3";
            if (folder.mark == CExportFolder::Mark::toolbar)
                strOut += " PERSONAL_TOOLBAR_FOLDER=\"true\"";
            else if (folder.mark == CExportFolder::Mark::unfiled)
                strOut += " UNFILED_BOOKMARKS_FOLDER=\"true\"";
            strOut += ">" + EncodeCharRefs(OneLine(folder.strName)) + "</H3>\n";
            strOut += Indent(open.size()) + "<DL><p>\n";
            open.push_back(chain[i]);
        }
        strOut += Indent(open.size()) + "<DT><A HREF=\"" + EncodeCharRefs(link.strURL) + "\"";
        if (link.tAdded > 0) strOut += " ADD_DATE=\"" + std::to_string(link.tAdded) + "\"";
        // Unlike the added date, a last visit of 0 is a real time and is written.
        if (link.tLastVisit >= 0)
            strOut += " LAST_VISIT=\"" + std::to_string(link.tLastVisit) + "\"";
        // The title is HTML already, so encoding it as the folder name is encoded would turn
        // "&amp;" into "&amp;amp;".
        strOut += ">" + OneLine(link.strTitle) + "</A>\n";
    }
    while (!open.empty()) {
        open.pop_back();
        strOut += Indent(open.size()) + "</DL><p>\n";
    }
    return strOut + "</DL>\n";
}

bool WriteBookmarksExport(const CBookmarksExport& list, const std::string& strStore,
                          const std::string& strOut, std::string* pstrError) {
    if (strOut.empty()) {
        *pstrError = g_szNoName;
        return false;
    }
    // The empty suffix tests the store itself; the others are the files SQLite keeps beside it,
    // which may hold changes not yet in the store.
    for (const char* pszSuffix : {"", "-wal", "-journal", "-shm"}) {
        if (CFile::IsSameFile(strOut, strStore + pszSuffix)) {
            *pstrError = g_szSameFile;
            return false;
        }
    }
    CReplacementFile file;
    int nCause = file.Open(strOut);
    // The cause number also picks the message, counted from IDS_REFERENCE_BASE.
    if (nCause != CFile::none) {
        *pstrError = FormatStringRes(IDS_REFERENCE_BASE + nCause, strOut) +
                     CFile::WhyNotWritable(strOut, nCause);
        return false;
    }
    file.Write(BookmarksExportText(list));
    if (!file.Commit()) {
        *pstrError = "The corrected bookmarks could not be written: " + file.Error();
        return false;
    }
    return true;
}

std::string DefaultExportName(const std::string& strResult) {
    const std::size_t nSlash = strResult.find_last_of('/');
    // The slash is kept: "out/result.html" gives "out/bookmarks-corrected.html", and a bare
    // "result.html" gives the name alone.
    return (nSlash == std::string::npos ? std::string() : strResult.substr(0, nSlash + 1)) +
           "bookmarks-corrected.html";
}

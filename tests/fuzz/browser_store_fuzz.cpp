// A Chromium Bookmarks file from outside: read by content, it never runs
// away (folders at most CReferences::kMaxFolderDepth deep, titles and
// addresses within their bounds), and a list read from such a store, written
// as the bookmarks file of its corrected copy, reads back to the same links,
// titles, last visits and folders (line breaks of titles and names become
// spaces there, as the copy writes them; a name cut at its bound may be cut
// again where its references made it longer, so only the number of folders
// is compared for such names).
//
// Input: the file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "fuzz_check.h"
#include "report/bookmarks_export.h"

namespace {

std::string OneLine(std::string str) {
    for (char& c : str)
        if (c == '\r' || c == '\n') c = ' ';
    return str;
}

// A folder name as a heading of the copy gives it back: no blanks around it.
std::string AsHeading(const std::string& strName) {
    std::string str = OneLine(strName);
    const std::size_t nStart = str.find_first_not_of(" \t");
    if (nStart == std::string::npos) return {};
    return str.substr(nStart, str.find_last_not_of(" \t") + 1 - nStart);
}

const std::string& ScratchFile(const char* pszName) {
    static const std::string s_strDir = [] {
        char szDir[] = "/tmp/fuzz_store_XXXXXX";
        Require(mkdtemp(szDir) != nullptr, "a scratch folder");
        return std::string(szDir);
    }();
    static std::string s_strFile;
    s_strFile = s_strDir + "/" + pszName;
    return s_strFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strStore = ScratchFile("Bookmarks");
    std::ofstream(strStore, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
    CReferences refs(strStore);
    if (!refs.ReadAnchorFile()) {
        Require(!refs.ReadError().empty(), "a store that cannot be read says why");
        return 0;
    }
    if (refs.Source() != AnchorSource::chromium) return 0;

    CBookmarksExport list;
    for (int i = 0; i < refs.FolderCount(); ++i) {
        Require(refs.FolderParent(i) < i, "a folder's parent comes before it");
        list.folders.push_back(
            {refs.FolderName(i), refs.FolderParent(i), CExportFolder::Mark::none});
    }
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
        Require(refs.FolderPath(i).size() <= static_cast<std::size_t>(CReferences::kMaxFolderDepth),
                "folders within the depth bound");
        Require(anchor.m_strURL.size() <= CAnchor::kMaxURL, "an address within its bound");
        Require(anchor.m_strTitle.size() <= 4096 + 3, "a title within its bound");
        list.links.push_back({anchor.m_strTitle, anchor.m_strURL, refs.AddDate(i),
                              anchor.m_tLastVisit, refs.FolderOf(i)});
    }

    const std::string strCopy = ScratchFile("copy.html");
    std::ofstream(strCopy, std::ios::binary | std::ios::trunc) << BookmarksExportText(list);
    CReferences back(strCopy);
    Require(back.ReadAnchorFile() && back.Source() == AnchorSource::html, "the copy reads");
    Require(back.GetCount() == refs.GetCount(), "the copy has every link");
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CAnchor& a = *refs.m_anchors[static_cast<std::size_t>(i)];
        const CAnchor& b = *back.m_anchors[static_cast<std::size_t>(i)];
        Require(b.m_strURL == a.m_strURL, "the same address");
        Require(b.m_strTitle == OneLine(a.m_strTitle), "the same title");
        Require(b.m_tLastVisit == a.m_tLastVisit, "the same last visit");
        std::vector<std::string> folders;
        for (const std::string& strName : refs.FolderPath(i))
            if (!AsHeading(strName).empty()) folders.push_back(AsHeading(strName));
        const std::vector<std::string> backFolders = back.FolderPath(i);
        Require(backFolders.size() == folders.size(), "as many folders");
        for (std::size_t n = 0; n < folders.size(); ++n)
            Require(folders[n].size() > 1000 || backFolders[n] == folders[n], "the same folders");
    }
    return 0;
}

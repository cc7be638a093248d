/*
 * Reads the store into anchors and folders, copies both in index order into an export list, puts
 * the new addresses in and hands the list to the writer. The order must stay as read, since a
 * correction finds its link by index. All checks come before the writer is called, so a refusal
 * leaves strOut untouched.
 */
#include "run/store_corrections.h"

#include "anchors/references.h"
#include "report/bookmarks_export.h"
#include "res/strings.h"

namespace {

constexpr char g_szChanged[] =
    "The bookmarks have changed since the run; run again to correct their links.";

CExportFolder::Mark MarkOf(FolderRole role, AnchorSource source) {
    if (role == FolderRole::toolbar) return CExportFolder::Mark::toolbar;
    // The other folder is marked unfiled for a Firefox store only; from another source it gets no
    // mark.
    if (role == FolderRole::other && source == AnchorSource::firefox)
        return CExportFolder::Mark::unfiled;
    return CExportFolder::Mark::none;
}

}  // namespace

bool WriteCorrectedStore(const std::string& strStore, int nLinks,
                         const std::vector<CStoreCorrection>& corrections,
                         const std::string& strOut, std::string* pstrError) {
    CReferences refs(strStore);
    if (!refs.ReadAnchorFile()) {
        *pstrError = refs.ReadError().empty()
                         ? LoadStringRes(IDS_REFERENCE_BASE + 16)
                         : "The bookmarks could not be read again: " + refs.ReadError() + ".";
        return false;
    }
    if (refs.Source() == AnchorSource::html || refs.GetCount() != nLinks) {
        *pstrError = g_szChanged;
        return false;
    }
    CBookmarksExport list;
    for (int i = 0; i < refs.FolderCount(); ++i)
        list.folders.push_back(
            {refs.FolderName(i), refs.FolderParent(i), MarkOf(refs.RoleOf(i), refs.Source())});
    for (int i = 0; i < refs.GetCount(); ++i) {
        const CAnchor& anchor = *refs.m_anchors[static_cast<std::size_t>(i)];
        list.links.push_back({anchor.m_strTitle, anchor.m_strURL, refs.AddDate(i),
                              anchor.m_tLastVisit, refs.FolderOf(i)});
    }
    for (const CStoreCorrection& correction : corrections) {
        // The range test guards the indexing after it, so it stays first. The comparison sees
        // earlier corrections: after one from A to B, a second for the same link must give B as
        // its old address.
        if (correction.nAnchor < 0 || correction.nAnchor >= nLinks ||
            list.links[static_cast<std::size_t>(correction.nAnchor)].strURL !=
                correction.strOldURL) {
            *pstrError = g_szChanged;
            return false;
        }
        list.links[static_cast<std::size_t>(correction.nAnchor)].strURL = correction.strNewURL;
    }
    return WriteBookmarksExport(list, strStore, strOut, pstrError);
}

/*
 * Reads a Chromium browser's JSON bookmarks into anchors and folders. The text is parsed as a
 * stream: key() notes what the next value will be, each opening bracket pushes a frame, and the
 * end of a node names its folder or yields a link. Folders and links gather in the parser object
 * and reach CReferences only after the whole text has parsed and proved to be a bookmarks store,
 * so a failed parse adds nothing. A folder is handed over when its first link asks for it, so one
 * with no link at any depth is left out.
 */
#include "anchors/chromium_bookmarks.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "anchors/anchor.h"
#include "anchors/references.h"
#include "platform/text.h"

namespace {

constexpr std::uint64_t kMaxFile = 256ull * 1024 * 1024;
// Counts open brackets, not folders. A folder level takes two, its object and its children array,
// so beside the two of the top object and "roots" there is room for 255 levels.
constexpr std::size_t kMaxNesting = 512;
// Seconds from 1 January 1601 to 1 January 1970.
constexpr std::int64_t kEpoch1601 = 11644473600;
// More of a name than a title keeps is never needed.
constexpr std::size_t kMaxName = 8 * 1024;

// The keys taken under "roots". The object of any other key there gets a skip frame, and so does
// everything inside it. pszName is used in place of the name the file gives.
struct CRoot {
    std::string_view strKey;
    const char* pszName;
    FolderRole role;
};
constexpr CRoot kRoots[] = {
    {"bookmark_bar", "Bookmarks bar", FolderRole::toolbar},
    {"other", "Other bookmarks", FolderRole::other},
    {"synced", "Mobile bookmarks", FolderRole::mobile},
};

using json = nlohmann::json;

// Builds the folders and links while the text streams by. A node's "name"
// and "type" come after its "children" (the browser writes the keys in
// order), so a folder is made when its children begin and named at its end,
// and a link is taken at the end of its node.
class CBookmarksSax final : public nlohmann::json_sax<json> {
  public:
    // nParent is an index into the same vector, or -1 for a root. A folder is added when its
    // children begin, so its parent always has the lower index.
    struct CFolder {
        std::string strName;
        int nParent;
        FolderRole role;
    };
    // nFolder is an index into the pending folders, not yet a folder number of CReferences;
    // FolderFor translates it.
    struct CLink {
        std::unique_ptr<CAnchor> pAnchor;
        int nFolder;
        time64 tAdded;
    };

    bool IsStore() const { return m_bRoots && m_bVersion; }
    // Set by the key alone, whatever its value, so that a text breaking off inside "roots" is
    // reported as damaged bookmarks and not as some other kind of file.
    bool SawRoots() const { return m_bRootsKey; }
    const std::string& Error() const { return m_strError; }
    std::vector<CFolder>& Folders() { return m_folders; }
    std::vector<CLink>& Links() { return m_links; }

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t n) override { return Number(n); }
    // The parser reports integers without a minus sign here. One above INT64_MAX is held at that
    // limit, as a plain cast would make it negative.
    bool number_unsigned(number_unsigned_t n) override {
        return Number(n > static_cast<number_unsigned_t>(INT64_MAX) ? INT64_MAX
                                                                    : static_cast<std::int64_t>(n));
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }

    bool string(string_t& str) override {
        // What the key announced holds for one value only, so it is taken and cleared before
        // anything else; the other value events clear it as well.
        const Next next = m_next;
        m_next = Next::none;
        if (m_frames.empty() || m_frames.back().kind != Kind::node) return true;
        CFrame& node = m_frames.back();
        switch (next) {
            case Next::name:
                node.strName.assign(str, 0, kMaxName);
                break;
            case Next::type:
                node.bURL = str == "url";
                break;
            case Next::url:
                // One byte past the limit is kept: an HREF of 70000 bytes is cut to 65537, still
                // longer than kMaxURL, and so can be told from one that just fits.
                node.strURL.assign(str, 0, CAnchor::kMaxURL + 1);
                break;
            case Next::added:
                // Times are accepted as strings here and as plain numbers in Number().
                node.nAdded = ReadLeadingNumber(str).Clamped(0, INT64_MAX);
                break;
            case Next::used:
                node.nUsed = ReadLeadingNumber(str).Clamped(0, INT64_MAX);
                break;
            default:
                break;
        }
        return true;
    }

    bool start_object(std::size_t) override {
        const Next next = m_next;
        m_next = Next::none;
        CFrame frame;
        if (m_frames.empty()) {
            frame.kind = Kind::top;
        } else if (next == Next::roots) {
            frame.kind = Kind::roots;
            m_bRoots = true;
        } else if (next == Next::root || m_frames.back().kind == Kind::children) {
            // The new frame is not pushed yet, so back() is still the enclosing one: the children
            // array, whose folder and depth the node takes over. A root has no folder around it
            // and starts at depth 0.
            frame.kind = Kind::node;
            frame.nParentFolder = next == Next::root ? -1 : m_frames.back().nFolder;
            frame.nDepth = next == Next::root ? 0 : m_frames.back().nDepth;
            frame.pRoot = next == Next::root ? m_pRoot : nullptr;
        } else {
            frame.kind = Kind::skip;
        }
        return Push(std::move(frame));
    }

    bool end_object() override {
        m_next = Next::none;
        if (m_frames.empty()) return true;
        CFrame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.kind != Kind::node) return true;
        // A node nested too deep has borrowed its parent's folder, making both numbers equal;
        // without the second test it would rename that parent.
        if (frame.nFolder >= 0 && frame.nFolder != frame.nParentFolder)
            m_folders[static_cast<std::size_t>(frame.nFolder)].strName =
                frame.pRoot != nullptr ? frame.pRoot->pszName : frame.strName;
        if (frame.pRoot == nullptr && frame.bURL && !frame.strURL.empty()) {
            auto pAnchor = std::make_unique<CAnchor>();
            SetStoreTitle(pAnchor.get(), frame.strName);
            SetStoreURL(pAnchor.get(), frame.strURL);
            const time64 tUsed = MicrosecondsToTime(frame.nUsed, kEpoch1601);
            // -1 stands for no LAST_VISIT at all, whereas 0 would say the link was never visited.
            pAnchor->m_tLastVisit = tUsed > 0 ? tUsed : -1;
            m_links.push_back({std::move(pAnchor), frame.nParentFolder,
                               MicrosecondsToTime(frame.nAdded, kEpoch1601)});
        }
        return true;
    }

    bool start_array(std::size_t) override {
        const Next next = m_next;
        m_next = Next::none;
        CFrame frame;
        frame.kind = Kind::skip;
        if (next == Next::children) {
            // key() announces children only inside a node, and any event in between clears that,
            // so the innermost frame is surely the node.
            CFrame& node = m_frames.back();
            // A second "children" key in the same node goes on filling the folder made for the
            // first.
            if (node.nFolder < 0) {
                // Nested too deep: its links sit in the last folder kept.
                if (node.nDepth >= CReferences::kMaxFolderDepth) {
                    node.nFolder = node.nParentFolder;
                } else {
                    m_folders.push_back(
                        {std::string(), node.nParentFolder,
                         node.pRoot != nullptr ? node.pRoot->role : FolderRole::plain});
                    node.nFolder = static_cast<int>(m_folders.size()) - 1;
                    // Raised only with a folder made, so the depth counts the folders around the
                    // children: 1 inside a root, 2 inside a folder there.
                    ++node.nDepth;
                }
            }
            frame.kind = Kind::children;
            frame.nFolder = node.nFolder;
            frame.nDepth = node.nDepth;
        }
        // Push may reallocate m_frames, so node must not be used from here on.
        return Push(std::move(frame));
    }

    bool end_array() override {
        m_next = Next::none;
        if (!m_frames.empty()) m_frames.pop_back();
        return true;
    }

    bool key(string_t& str) override {
        m_next = Next::none;
        if (m_frames.empty()) return true;
        switch (m_frames.back().kind) {
            case Kind::top:
                if (str == "roots") {
                    m_bRootsKey = true;
                    m_next = Next::roots;
                } else if (str == "version" || str == "checksum") {
                    // Either key is enough, at any place in the top object; its value is not
                    // looked at.
                    m_bVersion = true;
                }
                break;
            case Kind::roots:
                for (const CRoot& root : kRoots)
                    if (str == root.strKey) {
                        m_next = Next::root;
                        m_pRoot = &root;
                    }
                break;
            case Kind::node:
                m_next = str == "children"         ? Next::children
                         : str == "name"           ? Next::name
                         : str == "type"           ? Next::type
                         : str == "url"            ? Next::url
                         : str == "date_added"     ? Next::added
                         : str == "date_last_used" ? Next::used
                                                   : Next::none;
                break;
            default:
                break;
        }
        return true;
    }

    // Keeps the parser's message without its bracketed prefix, so that it reads on after the
    // caller's own words. Returning false ends the parse.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string strText = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, ..."
        if (auto nEnd = strText.find("] ");
            strText.starts_with("[json.") && nEnd != std::string::npos)
            strText.erase(0, nEnd + 2);
        m_strError = strText;
        return false;
    }

  private:
    enum class Kind : std::uint8_t { top, roots, node, children, skip };
    // What the value after the last key is.
    enum class Next : std::uint8_t { none, roots, root, children, name, type, url, added, used };

    // One open bracket of the text. Skipped values get a frame too, so each closing bracket pops
    // exactly the frame its opening one pushed.
    struct CFrame {
        Kind kind = Kind::skip;
        int nFolder = -1;        // node: its folder once its children began; children: theirs
        int nParentFolder = -1;  // node: the folder it sits in
        int nDepth = 0;          // folders around it
        const CRoot* pRoot = nullptr;
        bool bURL = false;
        std::string strName;
        std::string strURL;
        std::int64_t nAdded = 0;
        std::int64_t nUsed = 0;
    };

    bool Scalar() {
        m_next = Next::none;
        return true;
    }
    bool Number(std::int64_t n) {
        if (!m_frames.empty() && m_frames.back().kind == Kind::node) {
            if (m_next == Next::added) m_frames.back().nAdded = n;
            if (m_next == Next::used) m_frames.back().nUsed = n;
        }
        return Scalar();
    }
    // Returning false stops the parser without a call to parse_error, so the message has to be set
    // here.
    bool Push(CFrame frame) {
        if (m_frames.size() >= kMaxNesting) {
            m_strError = "it is nested too deep";
            return false;
        }
        m_frames.push_back(std::move(frame));
        return true;
    }

    std::vector<CFrame> m_frames;
    Next m_next = Next::none;
    // Valid only while m_next is Next::root; start_object copies it into the node's frame.
    const CRoot* m_pRoot = nullptr;
    bool m_bRootsKey = false;  // the top object has a "roots" key
    bool m_bRoots = false;     // and its value is an object
    bool m_bVersion = false;
    std::string m_strError;
    std::vector<CFolder> m_folders;
    std::vector<CLink> m_links;
};

// The list's folder for pending folder nFolder, made at its first link, so
// that the folders are made in the order an HTML file's would be.
int FolderFor(int nFolder, std::vector<CBookmarksSax::CFolder>& folders, std::vector<int>& made,
              CReferences& refs) {
    // Called after the parse, as folders get their names only when their objects end. In made, -2
    // marks a folder not yet asked for. If the first link sits in folder 2, whose parent is 0,
    // then 0 is made first, then 2, and folder 1 waits for a link of its own.
    if (nFolder < 0) return -1;
    auto n = static_cast<std::size_t>(nFolder);
    if (made[n] == -2) {
        // Parents are made before their children, so this goes up at most
        // the depth bound.
        const int nParent = FolderFor(folders[n].nParent, folders, made, refs);
        made[n] = refs.AddFolder(folders[n].strName, nParent, folders[n].role);
    }
    return made[n];
}

}  // namespace

// notStore leaves *pstrError and *pRefs untouched, so the caller may try the file as another
// format; failed comes with a message.
StoreRead ReadChromiumBookmarks(const std::string& strFile, CReferences* pRefs,
                                std::string* pstrError) {
    struct stat st {};
    if (stat(strFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return StoreRead::notStore;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFile) {
        *pstrError = "it is too large to be read as Chromium bookmarks (" +
                     std::to_string(st.st_size / (1024 * 1024)) + " MiB)";
        return StoreRead::failed;
    }
    // Declared before the stream, so it is destroyed after it. The buffer is set before open()
    // because the library may ignore it on a file already open.
    std::vector<char> buffer(64 * 1024);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(strFile, std::ios::binary);
    if (!in) return StoreRead::notStore;
    CBookmarksSax sax;
    // The true makes anything but blanks after the top value an error; the false allows no
    // comments in the text.
    const bool bParsed = json::sax_parse(in, &sax, json::input_format_t::json, true, false);
    if (!bParsed) {
        // An HTML file, for one, fails at its first '<', long before any "roots", and is simply
        // not a store.
        if (!sax.SawRoots()) return StoreRead::notStore;
        *pstrError = "it cannot be read as Chromium bookmarks: " + sax.Error();
        return StoreRead::failed;
    }
    if (!sax.IsStore()) return StoreRead::notStore;

    // Indexed like sax.Folders(), which grows no more from here on.
    std::vector<int> made(sax.Folders().size(), -2);
    // The links come in the file's order, and each anchor is moved out, leaving sax's links empty.
    for (CBookmarksSax::CLink& link : sax.Links())
        pRefs->AddStoreAnchor(std::move(link.pAnchor),
                              FolderFor(link.nFolder, sax.Folders(), made, *pRefs), link.tAdded);
    pRefs->SetSource(AnchorSource::chromium);
    return StoreRead::done;
}

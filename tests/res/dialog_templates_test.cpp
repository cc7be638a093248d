#include "res/dialog_templates.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "res/control_ids.h"

namespace {

struct ExpectedCtl {
    int nID;
    CtlKind kind;
    const char* pszText;
    int x, y, cx, cy;
};

void ExpectControls(const DlgTemplate& tmpl, const std::vector<ExpectedCtl>& expected) {
    ASSERT_EQ(tmpl.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const CtlTemplate& ctl = tmpl.controls[i];
        const ExpectedCtl& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + e.pszText + "\"");
        EXPECT_EQ(ctl.nID, e.nID);
        EXPECT_EQ(ctl.kind, e.kind);
        EXPECT_EQ(ctl.strText, e.pszText);
        EXPECT_EQ(ctl.x, e.x);
        EXPECT_EQ(ctl.y, e.y);
        EXPECT_EQ(ctl.cx, e.cx);
        EXPECT_EQ(ctl.cy, e.cy);
    }
}

const CtlTemplate* Find(const DlgTemplate& tmpl, int nID) {
    for (const CtlTemplate& ctl : tmpl.controls)
        if (ctl.nID == nID) return &ctl;
    return nullptr;
}

TEST(DialogTemplateTest, DialogsHaveTheirCaptionsFramesAndFont) {
    struct Case {
        UINT nID;
        const char* pszCaption;
        int x, y, cx, cy;
        unsigned nStyle;
    };
    constexpr unsigned kBase = DS_POPUP | DS_CAPTION | DS_SYSMENU | DS_MODALFRAME;
    const Case cases[] = {
        {IDD_ABOUTBOX, "About Linkpeek", 34, 22, 192, 47, kBase},
        {IDD_MAIN, "Linkpeek", 0, 0, 280, 293, kBase | DS_VISIBLE | DS_MINIMIZEBOX},
        {IDD_PROXY, "Specify Proxy", 0, 0, 190, 270, kBase | DS_VISIBLE},
        {IDD_AUTH, "User Authentication", 0, 0, 200, 120, kBase | DS_VISIBLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nID);
        const DlgTemplate* p = FindDlgTemplate(c.nID);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->nID, c.nID);
        EXPECT_EQ(p->strCaption, c.pszCaption);
        EXPECT_EQ(p->x, c.x);
        EXPECT_EQ(p->y, c.y);
        EXPECT_EQ(p->cx, c.cx);
        EXPECT_EQ(p->cy, c.cy);
        EXPECT_EQ(p->nStyle, c.nStyle);
        EXPECT_EQ(p->strFont, "MS Sans Serif");
        EXPECT_EQ(p->nPointSize, 8);
        // Every control lies inside the dialog.
        for (const CtlTemplate& ctl : p->controls) {
            SCOPED_TRACE(ctl.strText);
            EXPECT_GE(ctl.x, 0);
            EXPECT_GE(ctl.y, 0);
            EXPECT_LE(ctl.x + ctl.cx, p->cx);
            EXPECT_LE(ctl.y + ctl.cy, p->cy);
        }
    }
    EXPECT_EQ(FindDlgTemplate(101), nullptr);
    std::vector<UINT> ids;
    for (const DlgTemplate* p : AllDlgTemplates())
        ids.push_back(p->nID);
    EXPECT_EQ(ids, (std::vector<UINT>{IDD_ABOUTBOX, IDD_MAIN, IDD_PROXY, IDD_AUTH}));
}

TEST(DialogTemplateTest, MainDialogControlsInTemplateOrder) {
    const DlgTemplate& tmpl = *FindDlgTemplate(IDD_MAIN);
    using K = CtlKind;
    ExpectControls(
        tmpl, {
                  {-1, K::Label, "&Anchor file:", 14, 28, 37, 8},
                  {IDC_LOCALANCHOR, K::Edit, "", 60, 26, 123, 13},
                  {IDC_BROWSE_ANCHOR, K::PushButton, "&Browse...", 201, 26, 51, 13},
                  {-1, K::Label, "Include URLs &newer than:", 13, 70, 79, 8},
                  {IDC_DATE, K::Edit, "", 99, 68, 84, 12},
                  {IDC_DATE_PREVIEW, K::Label, "", 188, 70, 78, 8},
                  {IDC_NODATE, K::CheckBox, "With &unknown date", 188, 78, 76, 10},
                  {IDC_LASTVISIT, K::CheckBox, "Use '&Last Visit' date instead (if available)", 36,
                   85, 147, 9},
                  {-1, K::Label, "S&kip after:", 61, 100, 33, 8},
                  {IDC_TIMEOUT, K::Edit, "", 99, 98, 15, 12},
                  {-1, K::Label, "Result F&ile:", 13, 146, 37, 9},
                  {IDC_RESULT, K::Edit, "", 60, 144, 123, 12},
                  {IDC_BROWSE_RESULT, K::PushButton, "Br&owse...", 201, 144, 51, 13},
                  {IDC_SKIP, K::PushButton, "Ski&p", 201, 187, 51, 13},
                  {IDC_OPEN_RESULT, K::PushButton, "Open result pa&ge", 188, 241, 64, 13},
                  {IDC_START, K::DefPushButton, "&Start", 13, 268, 50, 14},
                  {57669, K::PushButton, "&Help", 138, 268, 50, 14},
                  {1, K::PushButton, "&Done", 202, 268, 50, 14},
                  {-1, K::GroupBox, "Select the anchor file containing the links to watch", 8, 10,
                   260, 37},
                  {-1, K::GroupBox, "Set the preferences for these links", 8, 56, 260, 63},
                  {-1, K::Label, "(seconds)", 119, 100, 39, 8},
                  {-1, K::GroupBox, "Select the result file to store the list of links:", 8, 128,
                   260, 37},
                  {-1, K::GroupBox, "Checking", 8, 176, 260, 82},
                  {IDC_TITLE, K::Label, "", 13, 191, 148, 9},
                  {IDC_URL, K::Label, "", 13, 202, 236, 9},
                  {IDC_PROGRESS, K::Frame, "", 13, 215, 240, 12},
                  {IDC_CONNECTING, K::Label, "Connecting to host...", 54, 231, 73, 8},
                  {IDC_WAITING, K::Label, "Waiting for response...", 140, 231, 77, 8},
                  {IDC_STATUS, K::Label, "", 13, 240, 170, 17},
              });
}

TEST(DialogTemplateTest, MainDialogStyles) {
    const DlgTemplate& tmpl = *FindDlgTemplate(IDD_MAIN);
    for (const CtlTemplate& ctl : tmpl.controls) {
        SCOPED_TRACE(std::to_string(ctl.nID) + " " + ctl.strText);
        const unsigned n = ctl.nStyle;
        switch (ctl.kind) {
            case CtlKind::Edit:
                // The anchor file field offers the files used before.
                EXPECT_EQ(n, CS_BORDER | CS_AUTOHSCROLL | CS_TABSTOP |
                                 (ctl.nID == IDC_LOCALANCHOR ? CS_DROPDOWN : 0u));
                break;
            case CtlKind::PushButton:
            case CtlKind::DefPushButton:
            case CtlKind::CheckBox:
                EXPECT_TRUE(n & CS_TABSTOP);
                break;
            case CtlKind::Label:
                EXPECT_EQ((n & CS_GROUP) != 0, ctl.strText != "S&kip after:");
                EXPECT_FALSE(n & CS_TABSTOP);
                break;
            default:
                EXPECT_FALSE(n & CS_TABSTOP);
                break;
        }
        const bool bDisabled = ctl.nID == IDC_SKIP || ctl.nID == IDC_CONNECTING ||
                               ctl.nID == IDC_WAITING || ctl.nID == IDC_OPEN_RESULT;
        EXPECT_EQ((n & CS_DISABLED) != 0, bDisabled);
        EXPECT_EQ((n & CS_LEFTTEXT) != 0, ctl.nID == IDC_LASTVISIT);
        // The texts a run puts in are cut to their place; what it found is
        // never cut, but broken into lines.
        const bool bEllipsis =
            ctl.nID == IDC_TITLE || ctl.nID == IDC_URL || ctl.nID == IDC_DATE_PREVIEW;
        EXPECT_EQ((n & CS_ENDELLIPSIS) != 0, bEllipsis);
        EXPECT_EQ((n & CS_WORDWRAP) != 0, ctl.nID == IDC_STATUS);
    }
}

TEST(DialogTemplateTest, ProxyAboutAndAuthControls) {
    using K = CtlKind;
    const DlgTemplate& proxy = *FindDlgTemplate(IDD_PROXY);
    ExpectControls(proxy, {
                              {-1, K::Label, "&HTTP Proxy Server:", 13, 26, 62, 8},
                              {IDC_PROXY_SERVER, K::Edit, "", 77, 23, 87, 14},
                              {-1, K::Label, "&Port:", 61, 46, 14, 9},
                              {IDC_PROXY_PORT, K::Edit, "", 77, 44, 40, 14},
                              {-1, K::Label, "&Name:", 13, 94, 40, 8},
                              {IDC_NOPROXY_NAME, K::Edit, "", 13, 104, 87, 14},
                              {IDC_NOPROXY_ADD, K::PushButton, "&Add", 114, 104, 50, 14},
                              {IDC_NOPROXY_LIST, K::ListBox, "", 13, 122, 87, 93},
                              {IDC_NOPROXY_DELETE, K::PushButton, "D&elete", 114, 160, 50, 14},
                              {1, K::DefPushButton, "&Done", 67, 240, 50, 14},
                              {-1, K::GroupBox, "Proxy", 7, 6, 171, 61},
                              {-1, K::GroupBox, "No proxies", 7, 82, 171, 143},
                          });
    // The list is a tab stop and hears the Delete key.
    EXPECT_EQ(Find(proxy, IDC_NOPROXY_LIST)->nStyle,
              CS_NOTIFY | CS_USETABSTOPS | CS_NOINTEGRALHEIGHT | CS_VSCROLL | CS_BORDER |
                  CS_TABSTOP | CS_WANTKEYBOARDINPUT);
    EXPECT_TRUE(Find(proxy, IDC_NOPROXY_ADD)->nStyle & CS_DISABLED);
    EXPECT_TRUE(Find(proxy, IDC_NOPROXY_DELETE)->nStyle & CS_DISABLED);
    EXPECT_EQ(Find(proxy, IDC_PROXY_PORT)->nStyle, CS_BORDER | CS_AUTOHSCROLL | CS_TABSTOP);

    ExpectControls(*FindDlgTemplate(IDD_ABOUTBOX),
                   {
                       {-1, K::Icon, "128", 11, 17, 18, 20},
                       {-1, K::Label, "Linkpeek Version 1.1", 40, 10, 89, 8},
                       {1, K::DefPushButton, "OK", 141, 6, 32, 14},
                   });

    // The prompt's layout is ours; its controls, kinds and texts are fixed.
    const DlgTemplate& auth = *FindDlgTemplate(IDD_AUTH);
    std::vector<std::pair<int, std::string>> ids;
    for (const CtlTemplate& ctl : auth.controls)
        ids.emplace_back(ctl.nID, ctl.strText);
    EXPECT_EQ(ids, (std::vector<std::pair<int, std::string>>{{-1, "&User Name:"},
                                                             {IDC_AUTH_USER, ""},
                                                             {-1, "&Password:"},
                                                             {IDC_AUTH_PASSWORD, ""},
                                                             {IDC_AUTH_TITLE, ""},
                                                             {IDC_AUTH_URL, ""},
                                                             {IDC_AUTH_SPACE, ""},
                                                             {IDC_AUTH_REFUSED, ""},
                                                             {1, "OK"},
                                                             {2, "Cancel"}}));
    EXPECT_EQ(Find(auth, IDC_AUTH_USER)->kind, K::Edit);
    EXPECT_FALSE(Find(auth, IDC_AUTH_USER)->nStyle & CS_PASSWORD);
    EXPECT_EQ(Find(auth, IDC_AUTH_PASSWORD)->kind, K::Edit);
    EXPECT_TRUE(Find(auth, IDC_AUTH_PASSWORD)->nStyle & CS_PASSWORD);
    EXPECT_EQ(Find(auth, IDC_AUTH_TITLE)->kind, K::Label);
    EXPECT_EQ(Find(auth, IDC_AUTH_URL)->kind, K::Label);
    EXPECT_EQ(Find(auth, IDC_AUTH_REFUSED)->kind, K::Label);
    EXPECT_EQ(Find(auth, IDC_AUTH_SPACE)->kind, K::Label);
    EXPECT_LT(Find(auth, IDC_AUTH_REFUSED)->y,
              Find(auth, IDC_AUTH_USER)->y);  // the refusal above the fields
    EXPECT_LT(Find(auth, IDC_AUTH_SPACE)->y,
              Find(auth, IDC_AUTH_REFUSED)->y);  // where the answer goes, above it
    EXPECT_EQ(Find(auth, 1)->kind, K::DefPushButton);
    EXPECT_EQ(Find(auth, 2)->kind, K::PushButton);
    // No two controls of the prompt overlap.
    for (size_t i = 0; i < auth.controls.size(); ++i)
        for (size_t j = i + 1; j < auth.controls.size(); ++j) {
            const CtlTemplate& a = auth.controls[i];
            const CtlTemplate& b = auth.controls[j];
            const bool bOverlap =
                a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
            EXPECT_FALSE(bOverlap)
                << a.strText << " / " << b.strText << " (" << a.nID << ", " << b.nID << ")";
        }
}

// The letter after a single "&", lower-cased; 0 for none.
char Mnemonic(const std::string& strText) {
    for (std::size_t i = 0; i + 1 < strText.size(); ++i) {
        if (strText[i] != '&') continue;
        if (strText[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(strText[i + 1])));
    }
    return 0;
}

bool TakesFocus(CtlKind kind) {
    return kind == CtlKind::Edit || kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::CheckBox || kind == CtlKind::ListBox;
}

// Tab goes as the dialog is read: down the rows, and along a row (controls
// whose tops lie within a few units) from left to right.
TEST(DialogTemplateTest, TabOrderIsTheReadingOrder) {
    constexpr int kSameRow = 4;
    for (const DlgTemplate* pTemplate : AllDlgTemplates()) {
        SCOPED_TRACE(pTemplate->nID);
        std::vector<const CtlTemplate*> stops;
        for (const CtlTemplate& ctl : pTemplate->controls)
            if (TakesFocus(ctl.kind) && (ctl.nStyle & CS_TABSTOP)) stops.push_back(&ctl);
        for (std::size_t i = 0; i < stops.size(); ++i)
            for (std::size_t j = i + 1; j < stops.size(); ++j) {
                const CtlTemplate& a = *stops[i];
                const CtlTemplate& b = *stops[j];
                const bool bRowAfter = b.y - a.y > kSameRow;
                const bool bSameRowRight = std::abs(b.y - a.y) <= kSameRow && b.x > a.x;
                EXPECT_TRUE(bRowAfter || bSameRowRight)
                    << "\"" << b.strText << "\" (" << b.nID << ") is read before \""
                    << a.strText << "\" (" << a.nID << ")";
            }
    }
}

// One letter, one control: among a dialog's controls and its menu bar's
// titles (all reached with Alt), and among the entries of each menu.
TEST(DialogTemplateTest, NoTwoMnemonicsShareALetter) {
    auto expectUnique = [](const std::vector<std::string>& texts, const std::string& strWhere) {
        std::map<char, std::string> seen;
        for (const std::string& strText : texts) {
            const char c = Mnemonic(strText);
            if (c == 0) continue;
            auto [it, bNew] = seen.emplace(c, strText);
            EXPECT_TRUE(bNew) << strWhere << ": \"" << strText << "\" and \"" << it->second
                              << "\" share " << c;
        }
    };
    std::function<void(const std::vector<MenuTemplate>&, const std::string&)> expectMenus =
        [&](const std::vector<MenuTemplate>& entries, const std::string& strWhere) {
            std::vector<std::string> texts;
            for (const MenuTemplate& entry : entries) {
                texts.push_back(entry.strText);
                if (entry.kind == MenuKind::popup)
                    expectMenus(entry.items, strWhere + " > " + entry.strText);
            }
            expectUnique(texts, strWhere);
        };
    for (const DlgTemplate* pTemplate : AllDlgTemplates()) {
        std::vector<std::string> texts;
        for (const CtlTemplate& ctl : pTemplate->controls)
            if (ctl.kind != CtlKind::GroupBox) texts.push_back(ctl.strText);
        for (const MenuTemplate& entry : pTemplate->menuBar) {
            texts.push_back(entry.strText);
            expectMenus(entry.items, pTemplate->strCaption + " > " + entry.strText);
        }
        expectUnique(texts, pTemplate->strCaption);
    }
}

TEST(DialogTemplateTest, MainDialogMenuBar) {
    const DlgTemplate& tmpl = *FindDlgTemplate(IDD_MAIN);
    std::vector<std::string> lines;
    std::function<void(const std::vector<MenuTemplate>&, const std::string&)> walk =
        [&](const std::vector<MenuTemplate>& entries, const std::string& strIndent) {
            for (const MenuTemplate& entry : entries) {
                lines.push_back(strIndent + (entry.kind == MenuKind::separator ? "-" : entry.strText));
                walk(entry.items, strIndent + "  ");
            }
        };
    walk(tmpl.menuBar, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"&File", "  &Open anchor file...", "  &Recent",
                                               "  Save &corrected anchor file...", "  -",
                                               "  &Quit", "&Run", "  &Start", "  S&kip", "  S&top",
                                               "Se&ttings", "  Prox&y...", "H&elp", "  &Contents",
                                               "  &About Linkpeek..."}));
    // No two controls of the main dialog overlap (the group boxes frame them).
    for (std::size_t i = 0; i < tmpl.controls.size(); ++i)
        for (std::size_t j = i + 1; j < tmpl.controls.size(); ++j) {
            const CtlTemplate& a = tmpl.controls[i];
            const CtlTemplate& b = tmpl.controls[j];
            if (a.kind == CtlKind::GroupBox || b.kind == CtlKind::GroupBox) continue;
            const bool bOverlap =
                a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
            EXPECT_FALSE(bOverlap)
                << a.strText << " / " << b.strText << " (" << a.nID << ", " << b.nID << ")";
        }
}

}  // namespace

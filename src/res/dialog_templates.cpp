// The application's dialog templates as data: about box (100), main dialog
// (102), proxy dialog (154), user authentication (155).
#include "res/dialog_templates.h"

#include "platform/dialog_template.h"
#include "platform/types.h"
#include "res/control_ids.h"

namespace {

// Command ids in a control's place (CtlTemplate ids are signed).
constexpr int kOK = static_cast<int>(IDOK);
constexpr int kCancel = static_cast<int>(IDCANCEL);
constexpr int kHelp = static_cast<int>(ID_HELP);

// The styles every control of a kind carries.
constexpr unsigned kEdit = CS_BORDER | CS_AUTOHSCROLL | CS_TABSTOP;
constexpr unsigned kButton = CS_TABSTOP;
constexpr unsigned kLabel = CS_GROUP;

constexpr unsigned kDialog = DS_POPUP | DS_CAPTION | DS_SYSMENU | DS_MODALFRAME;

const char kFont[] = "MS Sans Serif";
constexpr int kPointSize = 8;

DlgTemplate AboutBox() {
    return DlgTemplate{
        IDD_ABOUTBOX,
        "About Linkpeek",
        34,
        22,
        192,
        47,
        kDialog,
        kFont,
        kPointSize,
        {
            {IDC_STATIC, CtlKind::Icon, "128", 11, 17, 18, 20, 0},
            {IDC_STATIC, CtlKind::Label, "Linkpeek Version 1.1", 40, 10, 89, 8, kLabel},
            {kOK, CtlKind::DefPushButton, "OK", 141, 6, 32, 14, kButton},
        }};
}

// The menu bar of the main dialog. The window menu's items (Proxy, About,
// Save corrected) appear where they belong, with the window menu's texts and
// states; Close is File's Quit. No two entries of one menu share a mnemonic,
// nor do the titles share one with the dialog's controls.
std::vector<MenuTemplate> MainMenuBar() {
    using K = MenuKind;
    return {
        {K::popup,
         IDM_MENU_FILE,
         "&File",
         {
             {K::command, IDC_BROWSE_ANCHOR, "&Open anchor file...", {}},
             {K::popup, IDM_RECENT, "&Recent", {}},
             {K::sysCommand, ID_SYS_CORRECTED, "Save &corrected anchor file...", {}},
             {K::separator, 0, "", {}},
             {K::sysCommand, SC_CLOSE, "&Quit", {}},
         }},
        {K::popup,
         IDM_MENU_RUN,
         "&Run",
         {
             {K::command, IDM_RUN_START, "&Start", {}},
             {K::command, IDC_SKIP, "S&kip", {}},
             {K::command, IDM_RUN_STOP, "S&top", {}},
         }},
        {K::popup,
         IDM_MENU_SETTINGS,
         "Se&ttings",
         {
             {K::sysCommand, ID_SYS_PROXY, "Prox&y...", {}},
         }},
        {K::popup,
         IDM_MENU_HELP,
         "H&elp",
         {
             {K::command, IDM_HELP_CONTENTS, "&Contents", {}},
             {K::sysCommand, ID_SYS_ABOUT, "&About Linkpeek...", {}},
         }},
    };
}

// The controls in the order they are read, top to bottom and left to right:
// the order Tab takes.
DlgTemplate MainDialog() {
    return DlgTemplate{
        IDD_MAIN,
        "Linkpeek",
        0,
        0,
        280,
        293,
        kDialog | DS_VISIBLE | DS_MINIMIZEBOX,
        kFont,
        kPointSize,
        {
            {IDC_STATIC, CtlKind::Label, "&Anchor file:", 14, 28, 37, 8, kLabel},
            {IDC_LOCALANCHOR, CtlKind::Edit, "", 60, 26, 123, 13, kEdit | CS_DROPDOWN},
            {IDC_BROWSE_ANCHOR, CtlKind::PushButton, "&Browse...", 201, 26, 51, 13, kButton},
            {IDC_STATIC, CtlKind::Label, "Include URLs &newer than:", 13, 70, 79, 8, kLabel},
            {IDC_DATE, CtlKind::Edit, "", 99, 68, 84, 12, kEdit},
            // The date a run would use ("since Fri Jan 01 2027"), as the field is typed.
            {IDC_DATE_PREVIEW, CtlKind::Label, "", 188, 70, 78, 8, kLabel | CS_ENDELLIPSIS},
            {IDC_NODATE, CtlKind::CheckBox, "With &unknown date", 188, 78, 76, 10, kButton},
            {IDC_LASTVISIT, CtlKind::CheckBox, "Use '&Last Visit' date instead (if available)", 36,
             85, 147, 9, kButton | CS_LEFTTEXT},
            {IDC_STATIC, CtlKind::Label, "S&kip after:", 61, 100, 33, 8, 0},
            {IDC_TIMEOUT, CtlKind::Edit, "", 99, 98, 15, 12, kEdit},
            {IDC_STATIC, CtlKind::Label, "Result F&ile:", 13, 146, 37, 9, kLabel},
            {IDC_RESULT, CtlKind::Edit, "", 60, 144, 123, 12, kEdit},
            {IDC_BROWSE_RESULT, CtlKind::PushButton, "Br&owse...", 201, 144, 51, 13, kButton},
            // Not a default button: Start is the dialog's default.
            {IDC_SKIP, CtlKind::PushButton, "Ski&p", 201, 187, 51, 13, kButton | CS_DISABLED},
            {IDC_OPEN_RESULT, CtlKind::PushButton, "Open result pa&ge", 188, 241, 64, 13,
             kButton | CS_DISABLED},
            {IDC_START, CtlKind::DefPushButton, "&Start", 13, 268, 50, 14, kButton},
            {kHelp, CtlKind::PushButton, "&Help", 138, 268, 50, 14, kButton},
            {kOK, CtlKind::PushButton, "&Done", 202, 268, 50, 14, kButton},
            {IDC_STATIC, CtlKind::GroupBox, "Select the anchor file containing the links to watch",
             8, 10, 260, 37, 0},
            {IDC_STATIC, CtlKind::GroupBox, "Set the preferences for these links", 8, 56, 260, 63,
             0},
            {IDC_STATIC, CtlKind::Label, "(seconds)", 119, 100, 39, 8, kLabel},
            {IDC_STATIC, CtlKind::GroupBox, "Select the result file to store the list of links:", 8,
             128, 260, 37, 0},
            {IDC_STATIC, CtlKind::GroupBox, "Checking", 8, 176, 260, 82, 0},
            {IDC_TITLE, CtlKind::Label, "", 13, 191, 148, 9, kLabel | CS_ENDELLIPSIS},
            {IDC_URL, CtlKind::Label, "", 13, 202, 236, 9, kLabel | CS_ENDELLIPSIS},
            {IDC_PROGRESS, CtlKind::Frame, "", 13, 215, 240, 12, 0},
            {IDC_CONNECTING, CtlKind::Label, "Connecting to host...", 54, 231, 73, 8,
             kLabel | CS_DISABLED},
            {IDC_WAITING, CtlKind::Label, "Waiting for response...", 140, 231, 77, 8,
             kLabel | CS_DISABLED},
            // How far the run is, and at its end what it found: two lines, so
            // that no count is ever cut.
            {IDC_STATUS, CtlKind::Label, "", 13, 240, 170, 17, kLabel | CS_WORDWRAP},
        },
        MainMenuBar()};
}

DlgTemplate ProxyDialog() {
    return DlgTemplate{
        IDD_PROXY,
        "Specify Proxy",
        0,
        0,
        190,
        270,
        kDialog | DS_VISIBLE,
        kFont,
        kPointSize,
        {
            {IDC_STATIC, CtlKind::Label, "&HTTP Proxy Server:", 13, 26, 62, 8, kLabel},
            {IDC_PROXY_SERVER, CtlKind::Edit, "", 77, 23, 87, 14, kEdit},
            {IDC_STATIC, CtlKind::Label, "&Port:", 61, 46, 14, 9, kLabel},
            {IDC_PROXY_PORT, CtlKind::Edit, "", 77, 44, 40, 14, kEdit},
            {IDC_STATIC, CtlKind::Label, "&Name:", 13, 94, 40, 8, kLabel},
            {IDC_NOPROXY_NAME, CtlKind::Edit, "", 13, 104, 87, 14, kEdit},
            {IDC_NOPROXY_ADD, CtlKind::PushButton, "&Add", 114, 104, 50, 14, kButton | CS_DISABLED},
            // Reached with Tab; Delete removes the selected entry.
            {IDC_NOPROXY_LIST, CtlKind::ListBox, "", 13, 122, 87, 93,
             CS_NOTIFY | CS_USETABSTOPS | CS_NOINTEGRALHEIGHT | CS_VSCROLL | CS_BORDER |
                 CS_TABSTOP | CS_WANTKEYBOARDINPUT},
            {IDC_NOPROXY_DELETE, CtlKind::PushButton, "D&elete", 114, 160, 50, 14,
             kButton | CS_DISABLED},
            {kOK, CtlKind::DefPushButton, "&Done", 67, 240, 50, 14, kButton},
            {IDC_STATIC, CtlKind::GroupBox, "Proxy", 7, 6, 171, 61, 0},
            {IDC_STATIC, CtlKind::GroupBox, "No proxies", 7, 82, 171, 143, 0},
        }};
}

// The prompt for a user name and password. The caption is replaced by the
// realm, and the link's title, its URL and where the answer goes
// ("https://host:443") are set, when it opens; IDC_AUTH_REFUSED says so when
// the realm's last credentials were refused.
DlgTemplate AuthDialog() {
    return DlgTemplate{
        IDD_AUTH,
        "User Authentication",
        0,
        0,
        200,
        120,
        kDialog | DS_VISIBLE,
        kFont,
        kPointSize,
        {
            {IDC_STATIC, CtlKind::Label, "&User Name:", 10, 60, 45, 8, kLabel},
            {IDC_AUTH_USER, CtlKind::Edit, "", 60, 58, 130, 12, kEdit},
            {IDC_STATIC, CtlKind::Label, "&Password:", 10, 78, 45, 8, kLabel},
            {IDC_AUTH_PASSWORD, CtlKind::Edit, "", 60, 76, 130, 12, kEdit | CS_PASSWORD},
            {IDC_AUTH_TITLE, CtlKind::Label, "", 10, 8, 180, 9, kLabel},
            {IDC_AUTH_URL, CtlKind::Label, "", 10, 20, 180, 9, kLabel},
            {IDC_AUTH_SPACE, CtlKind::Label, "", 10, 32, 180, 9, kLabel},
            {IDC_AUTH_REFUSED, CtlKind::Label, "", 10, 44, 180, 9, kLabel},
            {kOK, CtlKind::DefPushButton, "OK", 44, 98, 50, 14, kButton},
            {kCancel, CtlKind::PushButton, "Cancel", 106, 98, 50, 14, kButton},
        }};
}

}  // namespace

const std::vector<DlgTemplate>& AppDlgTemplates() {
    static const std::vector<DlgTemplate> templates = {
        AboutBox(),
        MainDialog(),
        ProxyDialog(),
        AuthDialog(),
    };
    return templates;
}

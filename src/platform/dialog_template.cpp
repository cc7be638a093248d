#include "platform/dialog_template.h"

#include <map>

namespace {

// The styles every control of a kind carries.
constexpr unsigned kEdit = CS_BORDER | CS_AUTOHSCROLL | CS_TABSTOP;
constexpr unsigned kButton = CS_TABSTOP;
constexpr unsigned kLabel = CS_GROUP;

constexpr unsigned kDialog = DS_POPUP | DS_CAPTION | DS_SYSMENU | DS_MODALFRAME;

const char kFont[] = "MS Sans Serif";
constexpr int kPointSize = 8;

DlgTemplate AboutBox() {
    return DlgTemplate{
        100,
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
            {1, CtlKind::DefPushButton, "OK", 141, 6, 32, 14, kButton},
        }};
}

DlgTemplate MainDialog() {
    return DlgTemplate{
        102,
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
            {1000, CtlKind::Edit, "", 60, 26, 123, 13, kEdit | CS_DROPDOWN},
            {1001, CtlKind::PushButton, "&Browse...", 201, 26, 51, 13, kButton},
            {IDC_STATIC, CtlKind::Label, "Include URLs &newer than:", 13, 70, 79, 8, kLabel},
            {1009, CtlKind::Edit, "", 99, 68, 84, 12, kEdit},
            {1024, CtlKind::CheckBox, "Use '&Last Visit' date instead (if available)", 36, 85, 147,
             9, kButton | CS_LEFTTEXT},
            {IDC_STATIC, CtlKind::Label, "S&kip after:", 61, 100, 33, 8, 0},
            {1022, CtlKind::Edit, "", 99, 98, 15, 12, kEdit},
            {1023, CtlKind::CheckBox, "With &unknown date", 188, 76, 76, 10, kButton},
            {IDC_STATIC, CtlKind::Label, "&Result File:", 13, 146, 37, 9, kLabel},
            {1004, CtlKind::Edit, "", 60, 144, 123, 12, kEdit},
            {1003, CtlKind::PushButton, "Br&owse...", 201, 144, 51, 13, kButton},
            {1010, CtlKind::DefPushButton, "&Start", 13, 268, 50, 14, kButton},
            {1018, CtlKind::DefPushButton, "Ski&p", 201, 187, 51, 13, kButton | CS_DISABLED},
            {57669, CtlKind::PushButton, "&Help", 138, 268, 50, 14, kButton},
            {1, CtlKind::PushButton, "&Done", 202, 268, 50, 14, kButton},
            {IDC_STATIC, CtlKind::GroupBox, "Select the anchor file containing the links to watch",
             8, 10, 260, 37, 0},
            {IDC_STATIC, CtlKind::GroupBox, "Set the preferences for these links", 8, 56, 260, 63,
             0},
            {IDC_STATIC, CtlKind::Label, "(seconds)", 119, 100, 39, 8, kLabel},
            {IDC_STATIC, CtlKind::GroupBox, "Select the result file to store the list of links:", 8,
             128, 260, 37, 0},
            {IDC_STATIC, CtlKind::GroupBox, "Checking", 8, 176, 260, 82, 0},
            {1019, CtlKind::Label, "", 13, 191, 148, 9, kLabel | CS_ENDELLIPSIS},
            {1020, CtlKind::Label, "", 13, 202, 236, 9, kLabel | CS_ENDELLIPSIS},
            {1033, CtlKind::Frame, "", 13, 215, 240, 12, 0},
            {1030, CtlKind::Label, "Connecting to host...", 54, 231, 73, 8, kLabel | CS_DISABLED},
            {1032, CtlKind::Label, "Waiting for response...", 140, 231, 77, 8,
             kLabel | CS_DISABLED},
            // How far the run is, and at its end what it found.
            {1045, CtlKind::Label, "", 13, 244, 170, 9, kLabel | CS_ENDELLIPSIS},
            {1046, CtlKind::PushButton, "Open r&esult page", 188, 241, 64, 13,
             kButton | CS_DISABLED},
        }};
}

DlgTemplate ProxyDialog() {
    return DlgTemplate{
        154,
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
            {1035, CtlKind::Edit, "", 77, 23, 87, 14, kEdit},
            {IDC_STATIC, CtlKind::Label, "&Port:", 61, 46, 14, 9, kLabel},
            {1036, CtlKind::Edit, "", 77, 44, 40, 14, kEdit},
            {IDC_STATIC, CtlKind::Label, "&Name:", 13, 94, 40, 8, kLabel},
            {1037, CtlKind::Edit, "", 13, 104, 87, 14, kEdit},
            {1038, CtlKind::PushButton, "&Add", 114, 104, 50, 14, kButton | CS_DISABLED},
            // Reached with Tab; Delete removes the selected entry.
            {1034, CtlKind::ListBox, "", 13, 122, 87, 93,
             CS_NOTIFY | CS_USETABSTOPS | CS_NOINTEGRALHEIGHT | CS_VSCROLL | CS_BORDER |
                 CS_TABSTOP | CS_WANTKEYBOARDINPUT},
            {1039, CtlKind::PushButton, "D&elete", 114, 160, 50, 14, kButton | CS_DISABLED},
            {1, CtlKind::DefPushButton, "&Done", 67, 240, 50, 14, kButton},
            {IDC_STATIC, CtlKind::GroupBox, "Proxy", 7, 6, 171, 61, 0},
            {IDC_STATIC, CtlKind::GroupBox, "No proxies", 7, 82, 171, 143, 0},
        }};
}

// The prompt for a user name and password. The caption is replaced by the
// realm, and the link's title (1042), its URL (1043) and where the answer
// goes (1047: "https://host:443") are set, when it opens; 1044 says so when
// the realm's last credentials were refused.
DlgTemplate AuthDialog() {
    return DlgTemplate{155,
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
                           {1027, CtlKind::Edit, "", 60, 58, 130, 12, kEdit},
                           {IDC_STATIC, CtlKind::Label, "&Password:", 10, 78, 45, 8, kLabel},
                           {1041, CtlKind::Edit, "", 60, 76, 130, 12, kEdit | CS_PASSWORD},
                           {1042, CtlKind::Label, "", 10, 8, 180, 9, kLabel},
                           {1043, CtlKind::Label, "", 10, 20, 180, 9, kLabel},
                           {1047, CtlKind::Label, "", 10, 32, 180, 9, kLabel},
                           {1044, CtlKind::Label, "", 10, 44, 180, 9, kLabel},
                           {1, CtlKind::DefPushButton, "OK", 44, 98, 50, 14, kButton},
                           {2, CtlKind::PushButton, "Cancel", 106, 98, 50, 14, kButton},
                       }};
}

const std::map<UINT, DlgTemplate>& Templates() {
    static const std::map<UINT, DlgTemplate> templates = {
        {100, AboutBox()},
        {102, MainDialog()},
        {154, ProxyDialog()},
        {155, AuthDialog()},
    };
    return templates;
}

}  // namespace

const DlgTemplate* FindDlgTemplate(UINT nID) {
    auto it = Templates().find(nID);
    return it == Templates().end() ? nullptr : &it->second;
}

std::vector<const DlgTemplate*> AllDlgTemplates() {
    std::vector<const DlgTemplate*> all;
    for (const auto& [nID, tmpl] : Templates())
        all.push_back(&tmpl);
    return all;
}

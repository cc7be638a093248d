// The ids of the application's dialog templates and of their controls, named
// once: the templates (res/dialog_templates.cpp), the dialogs and the tests
// all use these names.
#pragma once

// Dialog templates.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_MAIN = 102;
constexpr unsigned IDD_PROXY = 154;
constexpr unsigned IDD_AUTH = 155;

// Controls of the main dialog (template 102).
enum : int {
    IDC_LOCALANCHOR = 1000,
    IDC_BROWSE_ANCHOR = 1001,
    IDC_BROWSE_RESULT = 1003,
    IDC_RESULT = 1004,
    IDC_DATE = 1009,
    IDC_START = 1010,
    IDC_SKIP = 1018,
    IDC_TITLE = 1019,
    IDC_URL = 1020,
    IDC_TIMEOUT = 1022,
    IDC_NODATE = 1023,
    IDC_LASTVISIT = 1024,
    IDC_CONNECTING = 1030,
    IDC_WAITING = 1032,
    IDC_PROGRESS = 1033,
    IDC_STATUS = 1045,
    IDC_OPEN_RESULT = 1046,
    IDC_DATE_PREVIEW = 1048,  // the date a run would ask against, beside the date field
};

// Commands of the main dialog's window menu (appended to it; low four bits 0).
constexpr unsigned ID_SYS_ABOUT = 0x0010;
constexpr unsigned ID_SYS_PROXY = 0x0030;
constexpr unsigned ID_SYS_CORRECTED = 0x0050;

// The main dialog's menu bar: its popups, and the commands that are not a
// button's or the window menu's (Open anchor file is Browse's, Skip is Skip's).
enum : unsigned {
    IDM_MENU_FILE = 1100,
    IDM_MENU_RUN = 1101,
    IDM_MENU_SETTINGS = 1102,
    IDM_MENU_HELP = 1103,
    IDM_RECENT = 1104,  // filled with the anchor files used last
    IDM_RUN_START = 1105,
    IDM_RUN_STOP = 1106,
    IDM_HELP_CONTENTS = 1107,
    IDM_RECENT_FIRST = 1110,  // the files used last: IDM_RECENT_FIRST + 0, 1, ...
};

// Controls of the proxy dialog (template 154).
enum : int {
    IDC_NOPROXY_LIST = 1034,
    IDC_PROXY_SERVER = 1035,
    IDC_PROXY_PORT = 1036,
    IDC_NOPROXY_NAME = 1037,
    IDC_NOPROXY_ADD = 1038,
    IDC_NOPROXY_DELETE = 1039,
};

// Controls of the user authentication dialog (template 155).
enum : int {
    IDC_AUTH_USER = 1027,
    IDC_AUTH_PASSWORD = 1041,
    IDC_AUTH_TITLE = 1042,
    IDC_AUTH_URL = 1043,
    IDC_AUTH_REFUSED = 1044,
    IDC_AUTH_SPACE = 1047,
};

// Dialog templates as data: the same description drives the headless dialog
// model and the Qt renderer. Positions and sizes are in dialog units. The
// templates themselves are the application's, installed with SetDlgTemplates.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

constexpr int IDC_STATIC = -1;

enum class CtlKind {
    Label,  // static text
    Edit,   // single-line edit
    PushButton,
    DefPushButton,  // default push button
    CheckBox,       // auto check box
    GroupBox,
    ListBox,
    Icon,   // static icon; the text names the icon resource ("128")
    Frame,  // static with a black frame (taken over by a custom painter)
};

// Control styles.
enum : unsigned {
    CS_DISABLED = 1u << 0,
    CS_GROUP = 1u << 1,
    CS_TABSTOP = 1u << 2,
    CS_LEFTTEXT = 1u << 3,  // check box text left of the box
    CS_PASSWORD = 1u << 4,  // edit masks what is typed
    CS_BORDER = 1u << 5,
    CS_AUTOHSCROLL = 1u << 6,
    CS_VSCROLL = 1u << 7,
    CS_NOTIFY = 1u << 8,              // list box notifies selection changes
    CS_USETABSTOPS = 1u << 9,         // list box expands tabs
    CS_NOINTEGRALHEIGHT = 1u << 10,   // list box keeps the exact height
    CS_SORT = 1u << 11,               // list box sorts (none of ours does)
    CS_DROPDOWN = 1u << 12,           // edit offers its items in a drop-down (earlier entries)
    CS_WANTKEYBOARDINPUT = 1u << 13,  // list box tells the dialog of keys (WM_VKEYTOITEM)
    CS_ENDELLIPSIS = 1u << 14,  // label cut with "…" where its text is wider (whole as tool tip)
    CS_WORDWRAP = 1u << 15,     // label broken into lines at blanks, centred in its height
};

// Dialog styles.
enum : unsigned {
    DS_POPUP = 1u << 0,
    DS_VISIBLE = 1u << 1,
    DS_CAPTION = 1u << 2,
    DS_SYSMENU = 1u << 3,
    DS_MINIMIZEBOX = 1u << 4,
    DS_MODALFRAME = 1u << 5,
};

// Window-menu commands of the framework.
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_MINIMIZE = 0xF020;

// An entry of a dialog's menu bar. A command is sent as WM_COMMAND with its
// id; a window-menu command as WM_SYSCOMMAND, and it is there only while the
// dialog's window menu has it (an item it appended, or a standard command),
// with the window menu's text when it appended the item. A popup holds its
// items, or, when it has none here, the items the program puts into it
// (CDialog::SetMenuPopup). A top-level entry is a popup.
enum class MenuKind { command, sysCommand, popup, separator };

struct MenuTemplate {
    MenuKind kind;
    UINT nID;  // the command; a popup's names it for enabling and filling
    std::string strText;
    std::vector<MenuTemplate> items;
};

struct CtlTemplate {
    int nID;
    CtlKind kind;
    std::string strText;
    int x, y, cx, cy;
    unsigned nStyle;
};

struct DlgTemplate {
    UINT nID;
    std::string strCaption;
    int x, y, cx, cy;
    unsigned nStyle;
    std::string strFont;
    int nPointSize;
    std::vector<CtlTemplate> controls;  // in template order = tab order
    std::vector<MenuTemplate> menuBar = {};  // none for most dialogs
};

// The templates a program's dialogs are built from: its own, installed once
// at start-up before any dialog is made (the table outlives every dialog);
// nullptr puts none.
void SetDlgTemplates(const std::vector<DlgTemplate>* pTemplates);
// The installed template of that id; nullptr for any other id.
const DlgTemplate* FindDlgTemplate(UINT nID);
// Every installed template, by id (one font is chosen for all of them).
std::vector<const DlgTemplate*> AllDlgTemplates();

// The string table: every numbered text the program shows, and the framework's
// own messages.
#pragma once

#include <string>

enum : unsigned {
    IDS_ABOUTBOX = 101,
    IDS_PROXY = 109,
    IDS_SAVE_CORRECTED = 110,
    IDS_WINSOCK_INIT_FAILED = 111,
    IDS_REFERENCE_BASE = 1000,
    IDS_BAD_OPTION = 5008,
    IDS_NOPROXY_NOT_ADDED = 5009,
};

// The text of a string, empty when there is none.
std::string LoadStringRes(unsigned nID);
// The text with its "%s" replaced by strArg (texts without "%s" ignore it).
std::string FormatStringRes(unsigned nID, const std::string& strArg);

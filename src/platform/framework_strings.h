// The framework's own messages: the integer checks of the data exchange and
// the help failure. Their help contexts are 0x30000 plus their numbers, as
// for the program's numbered messages.
#pragma once

#include <string>

#include "platform/types.h"

enum : UINT {
    AFX_IDP_PARSE_INT = 61440,
    AFX_IDP_PARSE_INT_RANGE = 61441,
    AFX_IDP_FAILED_TO_LAUNCH_HELP = 61703,
};

// The text of one of them ("%1" and "%2" still in it); empty for another number.
std::string AfxLoadFrameworkString(UINT nID);
// The text with "%1" and "%2" replaced.
std::string AfxFormatFrameworkString(UINT nID, const std::string& str1, const std::string& str2);
// Shows one of them in a message box, with its help context.
void AfxFrameworkMessage(UINT nID);

/*
 * Looks up the framework's fixed message texts, fills in their markers and shows them through the
 * host's message box.
 */
#include "platform/framework_strings.h"

#include "platform/host.h"

namespace {

constexpr UINT kHelpPromptBase = 0x30000;

// A text without the marker stays as it is, so the plain integer message passes through formatting
// unchanged.
void ReplaceFirst(std::string& str, const std::string& strFrom, const std::string& strTo) {
    auto pos = str.find(strFrom);
    if (pos != std::string::npos) str.replace(pos, strFrom.size(), strTo);
}

}  // namespace

std::string AfxLoadFrameworkString(UINT nID) {
    switch (nID) {
        case AFX_IDP_PARSE_INT:
            return "Please enter an integer.";
        case AFX_IDP_PARSE_INT_RANGE:
            return "Please enter an integer between %1 and %2.";
        case AFX_IDP_FAILED_TO_LAUNCH_HELP:
            return "Failed to launch help.";
        default:
            return {};
    }
}

std::string AfxFormatFrameworkString(UINT nID, const std::string& str1, const std::string& str2) {
    std::string str = AfxLoadFrameworkString(nID);
    ReplaceFirst(str, "%1", str1);
    ReplaceFirst(str, "%2", str2);
    return str;
}

void AfxFrameworkMessage(UINT nID) {
    // This overload passes the context on as given, so the base is added here: 61703 becomes
    // 0x3F107.
    AfxMessageBox(AfxLoadFrameworkString(nID), kHelpPromptBase + nID);
}

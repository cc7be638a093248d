/*
 * Looks up the program's numbered texts in a fixed map and fills in their placeholder.
 * FormatStringRes gets its text from LoadStringRes, so an unknown number yields an empty string
 * from both, without an error.
 */
#include "res/strings.h"

#include <map>

namespace {

// The map is built at the first call and kept from then on. Texts 1001 to 1014 lie at
// IDS_REFERENCE_BASE plus 1 to 14, the same range as the file causes of CResultSink::Start, so
// their numbers must not be shifted.
const std::map<unsigned, const char*>& Table() {
    static const std::map<unsigned, const char*> table = {
        {IDS_ABOUTBOX, "&About Linkpeek..."},
        {IDS_PROXY, "Prox&y..."},
        {IDS_SAVE_CORRECTED, "Save &corrected anchor file..."},
        {IDS_WINSOCK_INIT_FAILED, "Winsock initialization failed"},
        {1000, "Reference errors start here"},
        {1001, "Unspecified error while opening output file: %s"},
        {1002, "Output file %s not found"},
        {1003, "Bad path: %s"},
        {1004, "Too many open files (can't open %s.)"},
        {1005, "Access to %s denied."},
        {1006, "Invalid file: %s"},
        {1007, "The current working directory cannot be removed (%s)"},
        {1008, "There are no more directory entries (%s)"},
        {1009, "There was an error trying to set the file pointer on %s"},
        {1010, "There was a hardware error trying to open %s"},
        {1011, "Sharing violation on %s"},
        {1012, "Lock violation on %s"},
        {1013, "The disk is full. %s can not be allocated."},
        {1014, "End of file was reached on %s."},
        {1015, "No URL was found in the anchor file."},
        {1016, "Error opening anchor file."},
        {IDS_BAD_OPTION, "The only valid command line option is '-u': run unattended."},
        {IDS_NOPROXY_NOT_ADDED, "'No proxy server' was not added (probably present already)"},
    };
    return table;
}

// Replaces one occurrence and does not search again, so a "%s" inside the argument, say in a file
// name, stays as it is.
void ReplaceFirst(std::string& str, const std::string& strFrom, const std::string& strTo) {
    auto pos = str.find(strFrom);
    if (pos != std::string::npos) str.replace(pos, strFrom.size(), strTo);
}

}  // namespace

std::string LoadStringRes(unsigned nID) {
    auto it = Table().find(nID);
    return it == Table().end() ? std::string() : std::string(it->second);
}

std::string FormatStringRes(unsigned nID, const std::string& strArg) {
    std::string str = LoadStringRes(nID);
    ReplaceFirst(str, "%s", strArg);
    return str;
}

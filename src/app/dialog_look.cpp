/*
 * Maps a setting's text to a dialog look, narrowing a view of it without copying.
 */
#include "app/dialog_look.h"

#include "platform/text.h"

DialogLook ParseDialogLook(std::string_view strValue) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Emptiness is tested first, since front() on an empty view is undefined; text of blanks alone
    // ends here empty.
    while (!strValue.empty() && blank(strValue.front()))
        strValue.remove_prefix(1);
    while (!strValue.empty() && blank(strValue.back()))
        strValue.remove_suffix(1);
    return EqualNoCase(strValue, "classic") ? DialogLook::classic : DialogLook::desktop;
}

// The look of the program's windows, chosen by [Main] DialogStyle=: the
// desktop's own (the default) or "classic", the dialogs as they always were.
// Read once at the start, never written back.
#pragma once

#include <string_view>

#include "platform/host.h"

// "classic" in any letter case, blanks around it ignored, is the classic
// look; anything else (nothing, "desktop", a word it does not know) the
// desktop's.
DialogLook ParseDialogLook(std::string_view strValue);

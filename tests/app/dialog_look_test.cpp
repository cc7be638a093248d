// [Main] DialogStyle=: "classic" in any letter case is the classic look;
// anything else (nothing, a word it does not know) the desktop's.
#include "app/dialog_look.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(DialogLookTest, ClassicInAnyCaseElseTheDesktops) {
    struct SCase {
        std::string_view strValue;
        DialogLook look;
    };
    constexpr std::array cases{
        SCase{"classic", DialogLook::classic},  SCase{"Classic", DialogLook::classic},
        SCase{"CLASSIC", DialogLook::classic},  SCase{" classic\t", DialogLook::classic},
        SCase{"", DialogLook::desktop},         SCase{"desktop", DialogLook::desktop},
        SCase{"modern", DialogLook::desktop},   SCase{"classical", DialogLook::desktop},
        SCase{"class ic", DialogLook::desktop},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ParseDialogLook(c.strValue), c.look) << "\"" << c.strValue << "\"";
}

}  // namespace

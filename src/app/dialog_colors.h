// The colours of every dialog and message box of the program, set once at
// start-up. Only a host with a display applies them; headless there is
// nothing to colour.
#pragma once

#include "platform/paint.h"

constexpr RGBColor kDialogBackground{192, 192, 192};
constexpr RGBColor kDialogText{0, 0, 0};

// The program's numbered messages: a string-table text in a message box,
// with its help context 0x30000 plus its number.
#pragma once

#include "platform/types.h"

void AfxMessageBox(UINT nIDPrompt);

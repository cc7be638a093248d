/*
 * Looks up a numbered message's text and shows it with its help context.
 */
#include "app/messages.h"

#include "platform/host.h"
#include "res/strings.h"

void AfxMessageBox(UINT nIDPrompt) {
    AfxMessageBox(LoadStringRes(nIDPrompt), 0x30000 + nIDPrompt);
}

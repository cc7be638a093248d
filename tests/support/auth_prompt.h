// The "User Authentication" prompt answered from a queue of logins, and the
// application's credential and proxy state put back between tests.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/dialog.h"

struct Login {
    std::string strUser;
    std::string strPassword;
};

// Types the next queued login into the open prompt and presses OK; with none
// queued (or nullopt) presses Cancel.
void AnswerAuthPrompt(CDialog& dlg, std::deque<std::optional<Login>>& answers);

// No held credentials, no proxy, prompts allowed.
void ResetAuthState();

class CLinkRun;
// The credential text a request for the link (where it stands now) gets from
// the application's credentials, asking as the main dialog asks (the prompt
// answers at once in tests); FALSE with an empty text when there is none.
bool GetAuthNow(CLinkRun& link, std::string& strOut);
bool GetProxyAuthNow(CLinkRun& link, std::string& strOut);

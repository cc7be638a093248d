// The application's own dialog templates (about box, main dialog, proxy
// dialog, user authentication), as data for the generic dialog model of
// platform/dialog_template.h; the application installs them at start-up
// (SetDlgTemplates).
#pragma once

#include <vector>

#include "platform/dialog_template.h"

// Every template, in the order of their ids.
const std::vector<DlgTemplate>& AppDlgTemplates();

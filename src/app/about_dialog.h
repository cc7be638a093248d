// CAboutDialog: the program's icon and version (template 100), centred over
// the main dialog.
#pragma once

#include "platform/dialog.h"
#include "res/control_ids.h"

class CAboutDialog : public CDialog {
  public:
    CAboutDialog();
    ~CAboutDialog() override;

  protected:
    BOOL OnInitDialog() override;
};

// CAboutDialog: the program's icon and version (template 100), centred over
// the main dialog.
#pragma once

#include "platform/dialog.h"

constexpr UINT IDD_ABOUTBOX = 100;

class CAboutDialog : public CDialog {
  public:
    CAboutDialog();
    ~CAboutDialog() override;

  protected:
    BOOL OnInitDialog() override;
};

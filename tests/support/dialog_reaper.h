// Ends a dialog that is still open when its time is up, as a test failure, so
// a run that never finishes cannot hang the test.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "platform/wnd.h"

class CReaper : public CWnd {
  public:
    CReaper(CDialog& dlg, int nMs,
            std::string strFailure = "the dialog was still open; ended by the reaper");
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    CDialog& m_dlg;
    std::string m_strFailure;
};

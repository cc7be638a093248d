/*
 * A timer on a separate window fails the test and cancels the dialog if it is still running when
 * the timer fires.
 */
#include "support/dialog_reaper.h"

#include <utility>

#include <gtest/gtest.h>

CReaper::CReaper(CDialog& dlg, int nMs, std::string strFailure)
    : m_dlg(dlg), m_strFailure(std::move(strFailure)) {
    SetTimer(1, nMs);
}

LRESULT CReaper::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_TIMER && m_dlg.IsRunning()) {
        ADD_FAILURE() << m_strFailure;
        // Window timers repeat, so it is stopped to report the failure once.
        KillTimer(1);
        m_dlg.EndDialog(IDCANCEL);
    }
    return 0;
}

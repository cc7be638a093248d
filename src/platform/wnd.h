// CWnd: anything that receives posted messages and timer messages through the
// event loop. A window gets a handle when it is constructed and loses it when
// it is destroyed; a message or timer addressed to a handle that is gone is
// dropped, so nothing is ever delivered to a deleted object.
#pragma once

#include "platform/types.h"

class CWnd {
  public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hWnd);

    // Called by the event loop for every posted message and timer (WM_TIMER,
    // wParam = timer id). The default does nothing and returns 0.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Queue a message to this window (see CEventLoop::Post).
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Repeating timer; returns nIDEvent, or 0 when no timer could be made.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

  private:
    HWND m_hWnd;
};

// Makes every SetTimer fail (tests; LINKPEEK_TEST_TIMER_FAIL=1 in the
// environment does the same for the whole program), so the path of a
// program that can get no timer can be walked.
void FailTimersForTesting(bool bFail);

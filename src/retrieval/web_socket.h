// CWebSocket: one HEAD retrieval. It builds the request for one anchor, sends
// it over a non-blocking connection, collects what the server sends back until
// the connection ends, and has the anchor parse and judge the answer. It never
// decides that the run goes on: when its retrieval is over it asks the dialog
// to end it (RequestEnd), and the dialog deletes it.
//
// Every handler may have its own object deleted by the call that ends the
// retrieval (RequestEnd, EndRetrieval); after such a call it returns at once.
#pragma once

#include <cstddef>
#include <string>

#include "platform/async_socket.h"

class CMainDialog;
class CReferences;
class CAnchor;

class CWebSocket : public CAsyncSocket {
  public:
    // At most this much of an answer is collected; reaching it ends the
    // retrieval as if the server had closed (a HEAD answer is a few hundred bytes).
    static constexpr std::size_t kMaxAnswer = 64 * 1024;

    CWebSocket();
    ~CWebSocket() override;

    // Stores the three pointers and fills m_strRequest. FALSE when a credential
    // line is needed and none can be had; the request is then not usable.
    BOOL BuildRequest(CMainDialog* pDlg, CReferences* pRefs, CAnchor* pAnchor);
    // Arms the dialog's time-out timer (id = handle + 1). With no timer the
    // program cannot go on: a message box, the dialog ends, exit code 1; FALSE.
    BOOL StartTimer();
    // Parses what has been collected into the anchor and judges it.
    void ProcessAnswer(BOOL bTimedOut);
    // The retrieval is over: the dialog ends it (and deletes this object).
    void RequestEnd();

    // Notifications; public because the controller calls OnConnect itself
    // when a connection is made at once.
    void OnConnect(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    CMainDialog* m_pDlg = nullptr;
    CReferences* m_pRefs = nullptr;
    CAnchor* m_pAnchor = nullptr;
    std::string m_strRequest;
    std::string m_strResponse;
    int m_nToSend = 0;            // bytes at the end of m_strRequest not yet sent
    std::size_t m_nReceived = 0;  // bytes received, zero bytes included (for the cap)
};

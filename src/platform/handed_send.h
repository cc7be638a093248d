// CHandedSend: the first send of a socket whose calls go to the socket
// helpers (CAsyncSocket::UseHelperThreads). A helper sends what the kernel
// takes at once, beside the loop, and never waits for room:
// - until the helper is done, a later send would overtake it: Busy says so,
//   and the helper then posts back when it is done, so the socket can tell
//   its owner to go on (OnSend);
// - what the kernel would not take at once comes back to the loop, which
//   sends it before anything else (SendLeft);
// - a socket closed while the helper still has the send leaves its end to
//   the helper (EndWithHelper).
// It lives in the socket's state, on the loop's thread; the helper shares
// only the send's state, an atomic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CEventLoop;

class CHandedSend {
  public:
    static constexpr int kMaxHanded = 4096;  // larger sends stay on the loop

    // Hands the bytes of descriptor fd's first send to a helper. When a send
    // waited or bytes were left, fnBack runs on pLoop's thread with those
    // bytes (it hands them to Back if the socket still wants them).
    void Hand(int fd, std::string strBytes, CEventLoop* pLoop,
              std::function<void(std::string strLeft)> fnBack);
    bool Handed() const { return m_pState != nullptr; }
    // A send now would overtake the handed one: the helper has it (and is
    // told to post back), or its answer is on its way.
    bool Busy();
    // The socket waits for the helper's answer: its writability says nothing.
    bool Waiting() const;
    // What the helper posted back; the helper is done with the descriptor.
    void Back(std::string strLeft);
    bool HasLeft() const { return !m_strLeft.empty(); }
    // Sends what was left; true when nothing is. An error is left for the
    // reads to meet, as the peer's reset or close.
    bool SendLeft(int fd);
    // At the close: true when the helper still has the send and ends the
    // socket itself (shut down both ways first when bShutDown).
    bool EndWithHelper(bool bShutDown);

  private:
    std::shared_ptr<std::atomic<int>> m_pState;  // shared with the helper
    std::string m_strLeft;
};

// CSocketLayer: what a socket's bytes pass through between its descriptor and
// its owner (TLS, with a proxy's tunnel before it). The socket moves the
// bytes to and from the descriptor; the layer turns what came into what the
// owner receives, and what the owner sends into what goes out, and says when
// the connection counts as made. The socket's rules for its notifications
// hold over the layer's bytes (async_socket.h): OnConnect once the layer is
// open or has failed, OnSend after that and after a Send that would have
// blocked, OnReceive while the layer has bytes for the owner (again only
// after Receive), OnClose once when the layer's stream has ended.
// All calls come from the socket, on the loop's thread. A layer that waits on
// something of its own (a certificate fetched for its handshake) tells the
// socket with Nudge when that ends: the socket then looks at it again from
// the loop, as after bytes that came.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/net_failure.h"

class CSocketLayer {
  public:
    enum class State { opening, open, failed };

    virtual ~CSocketLayer() = default;

    // The connection is made: the layer's own exchange begins.
    virtual void Start() = 0;
    // Bytes from the peer, as they come.
    virtual void FromPeer(const char* pData, std::size_t nLen) = 0;
    // The peer's stream has ended: cleanly (failure none), or broken.
    virtual void PeerEnded(const CNetFailure& failure) = 0;
    // A send to the peer failed: nothing more goes out, nor comes in.
    virtual void SendFailed(const CNetFailure& failure) = 0;
    // Appends what is to go to the peer, in order, and forgets it.
    virtual void TakeOut(std::string* pOut) = 0;
    virtual State GetState() const = 0;
    // Why it failed, or how its stream ended; none for a clean end.
    virtual const CNetFailure& Failure() const = 0;

    // Once open, the owner's calls. Read gives bytes, 0 at the end, or -1:
    // not now when *pFailure is none, else failed. Write takes bytes the same way.
    virtual int Read(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure) = 0;
    virtual int Write(const void* pBuf, int nLen, CNetFailure* pFailure) = 0;
    // Bytes for the owner wait (it may take in what has come to find out).
    virtual bool Readable() = 0;
    // The stream has ended and everything in it was read.
    virtual bool Ended() const = 0;
    // The owner's side ends: the layer's goodbye goes out first (TakeOut).
    virtual void ShutDown() = 0;

    // The socket's: how Nudge reaches it. Safe to call at any time; what it
    // does runs later, from the loop, and never after the socket is gone.
    void SetNudge(std::function<void()> fnNudge) { m_fnNudge = std::move(fnNudge); }

  protected:
    // Something of the layer's own has changed what it has or where it stands.
    void Nudge() const {
        if (m_fnNudge) m_fnNudge();
    }

  private:
    std::function<void()> m_fnNudge;
};

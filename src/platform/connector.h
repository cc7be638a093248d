// CConnector: the connecting part of a socket. It holds the addresses to try
// (a literal's one, or what the name lookup gave, in the lookup's order) and
// tries them in turn: one that refuses or cannot be reached moves on to the
// next, until one connects or none is left (the last one's failure stands).
// - The socket's number stays the same throughout: an attempt that needs a
//   fresh descriptor (another family, or an address after a failed one) gets
//   one moved onto the old number (dup3), so callers may key on it. The
//   socket must then watch its descriptor again (TakeRenewed).
// - A descriptor bound by Create is never replaced: it tries only the first
//   address of its own family.
// - It is passive: it makes the connect call itself, or says that a helper is
//   to make it (Step::handOff, for Peer()); the socket tells it the call's
//   result and the readiness while the kernel connects, and does what the
//   answer says. It touches nothing but the descriptor it is given.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/net_failure.h"
#include "platform/peer_address.h"

class CConnector {
  public:
    enum class Step {
        connected,   // the connection is made
        connecting,  // the kernel is connecting: the descriptor's writability decides (AfterReady)
        handOff,     // a helper is to make the connect call to Peer(), then AfterCall
        failed,      // no address is left to try: Failure() says why
    };

    // The socket's descriptor (its number stays), its family, bound or not.
    void Attach(int fd, int nFamily, bool bBound);
    // Tries the addresses from the first on; none that fits fails with
    // whenNone. With bHandOff a helper makes each connect call.
    Step Start(std::vector<CPeerAddress> addresses, CNetFailure whenNone, bool bHandOff);
    // The connect call to Peer() returned err (0, or its errno).
    Step AfterCall(int err, bool bHandOff);
    // What the loop saw while the kernel connects; connecting while it is
    // not decided yet.
    Step AfterReady(unsigned events, bool bHandOff);

    const CPeerAddress& Peer() const { return m_addresses[m_nNext - 1]; }
    const CNetFailure& Failure() const { return m_failure; }
    // True once after the descriptor behind the number was replaced.
    bool TakeRenewed();

  private:
    // Tries the addresses from m_nNext on.
    Step Next(bool bHandOff);
    // A fresh descriptor of the family behind the number; none on success.
    CNetFailure Renew(int nFamily);

    int m_fd = -1;
    int m_nFamily = 0;  // of the descriptor now behind m_fd
    bool m_bBound = false;
    bool m_bFresh = true;  // no connect tried on this descriptor yet
    bool m_bRenewed = false;
    std::vector<CPeerAddress> m_addresses;
    std::size_t m_nNext = 0;  // the next one to try
    CNetFailure m_failure;    // of the last address that failed
};

// A round-trip shim for benchmarks: a TCP relay on loopback that makes every
// connection through it pay a round-trip time (RTT), as a distant server
// would. Each chunk read from one side is written to the other RTT/2 after it
// was read, in order; a side's end of sending (its FIN) is passed on the same
// way, after its data, and a reset too. So a TCP connection set-up, a TLS
// handshake and each request pay their round trips, and nothing else does:
// the relay has no bandwidth limit and no loss.
//
// TCP's own handshake: the client's connect completes at once against the
// shim's listening socket (the kernel answers on loopback), where over a real
// path it completes one RTT after it began, and only then may the client
// send. So the client's bytes are held until RTT has passed since the accept
// and then take RTT/2 like any others: a fresh connection's first answer comes
// two round trips after the connect, one for TCP and one for the request, and
// a fresh TLS 1.3 connection's three. The target is connected at the accept;
// its bytes cannot leave it before the client's first bytes could have
// reached it (1.5 RTT after the accept), and then take RTT/2 too.
//
// One thread, one epoll set (level-triggered), non-blocking sockets. The
// chunks wait in a FIFO per direction; the head of each FIFO waits on a timer
// wheel of 1 ms slots, each timer with its exact due time (a slot only says
// when to look), so segments go out to the microsecond, not to the slot.
//
//   rtt_shim --listen [ADDR:]PORT --target HOST:PORT --rtt-ms N
//            [--lifetime S] [--port-file PATH]
//
// ADDR is 127.0.0.1 when not given. PORT 0 takes a free port; PATH receives
// the port (written whole, by rename) once the shim listens. The shim ends
// after S seconds (600 by default) or on SIGTERM / SIGINT, and then says on
// stderr how many connections and segments it relayed and how late it wrote
// them: how late its timers fired against their due times.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_bStop{false};  // lock-free: a signal handler may set it

void OnSignal(int) {
    g_bStop = true;
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

constexpr int kMaxRttMs = 10000;

struct Timer {
    int64_t nDueNs;
    uint32_t nRelay;
    uint32_t nGen;  // of the relay when the timer was set
    int nDir;
};

// Timers in slots of 1 ms, kSlots ahead; a bitmap of the slots in use finds
// the next one without walking the empty ones.
class CTimerWheel {
  public:
    static constexpr int64_t kSlotNs = 1000000;
    // 32.8 s: more than any due time is ahead (1.5 RTT at most).
    static constexpr std::size_t kSlots = 32768;

    explicit CTimerWheel(int64_t nNowNs)
        : m_slots(kSlots), m_bits(kWords), m_nCursor(nNowNs / kSlotNs) {}

    void Add(const Timer& timer) {
        std::size_t i = Index(std::max(timer.nDueNs / kSlotNs, m_nCursor));
        m_slots[i].push_back(timer);
        m_bits[i / 64] |= uint64_t{1} << (i % 64);
        ++m_nCount;
    }

    // The earliest due time, or -1 when no timer is set.
    int64_t NextDue() const {
        if (m_nCount == 0) return -1;
        const std::size_t nStart = Index(m_nCursor);
        for (std::size_t k = 0; k <= kWords; ++k) {
            const std::size_t w = (nStart / 64 + k) % kWords;
            uint64_t bits = m_bits[w];
            if (k == 0) bits &= ~uint64_t{0} << (nStart % 64);
            if (bits == 0) continue;
            const auto& slot = m_slots[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))];
            int64_t nDue = std::numeric_limits<int64_t>::max();
            for (const Timer& timer : slot)
                nDue = std::min(nDue, timer.nDueNs);
            return nDue;
        }
        return -1;
    }

    // Fires every timer due by nNowNs; a fired timer may set others.
    template <typename Fire>
    void Expire(int64_t nNowNs, Fire fire) {
        const int64_t nNowSlot = nNowNs / kSlotNs;
        while (m_nCount > 0 && m_nCursor <= nNowSlot) {
            const std::size_t i = Index(m_nCursor);
            bool bFired = true;
            while (bFired && !m_slots[i].empty()) {  // timers set while firing may land here
                std::vector<Timer> batch;
                batch.swap(m_slots[i]);
                m_bits[i / 64] &= ~(uint64_t{1} << (i % 64));
                m_nCount -= batch.size();
                bFired = false;
                for (const Timer& timer : batch) {
                    if (timer.nDueNs <= nNowNs) {
                        fire(timer);
                        bFired = true;
                    } else {
                        Add(timer);
                    }
                }
            }
            if (m_nCursor == nNowSlot) break;
            ++m_nCursor;
        }
        if (m_nCount == 0) m_nCursor = std::max(m_nCursor, nNowSlot);
    }

  private:
    static constexpr std::size_t kWords = kSlots / 64;
    static std::size_t Index(int64_t nSlot) {
        return static_cast<std::size_t>(nSlot) & (kSlots - 1);
    }

    std::vector<std::vector<Timer>> m_slots;
    std::vector<uint64_t> m_bits;
    int64_t m_nCursor;  // the slot looked at next; those before it are done
    std::size_t m_nCount = 0;
};

enum class ChunkKind { data, end, reset };

struct Chunk {
    int64_t nDueNs;
    ChunkKind kind;
    std::string strBytes;
};

// The bytes one side sent that the other has not been given yet.
struct Direction {
    std::deque<Chunk> queue;
    std::size_t nQueued = 0;  // bytes in the queue
    std::size_t nSent = 0;    // of the head chunk
    bool bReadDone = false;   // the side ended or broke: nothing more is read
    bool bPaused = false;     // too much queued: reading waits
    bool bBlocked = false;    // the other side's buffer is full: waiting to write
    bool bEndSent = false;
    int64_t nTimerDueNs = -1;  // the timer set for the head, if any
};

// Side 0 is the client, side 1 the target; dir[s] holds what side s sent.
struct Relay {
    bool bUsed = false;
    uint32_t nIndex = 0;  // in the shim's table, kept for the relay's life
    uint32_t nGen = 0;
    int fd[2] = {-1, -1};
    uint32_t nEvents[2] = {0, 0};
    bool bRegistered[2] = {false, false};
    bool bConnecting = false;
    int64_t nAcceptNs = 0;
    Direction dir[2];
};

struct Stats {
    unsigned long nConnections = 0;
    unsigned long nMaxOpen = 0;
    unsigned long nChunks = 0;
    unsigned long long nBytes = 0;
    unsigned long nTimers = 0;
    unsigned long nLateOver1ms = 0;
    double dLateSumUs = 0;
    double dLateMaxUs = 0;
};

// Reading waits above this many bytes queued one way, and goes on below the
// lower mark: HEAD answers never come near, a large body does not pile up.
constexpr std::size_t kHighMark = 4 << 20;
constexpr std::size_t kLowMark = 1 << 20;

class CShim {
  public:
    CShim(int fdListen, const sockaddr_storage& target, socklen_t nTargetLen, int64_t nRttNs)
        : m_fdListen(fdListen),
          m_target(target),
          m_nTargetLen(nTargetLen),
          m_nHalfNs(nRttNs / 2),
          m_nRttNs(nRttNs),
          m_wheel(NowNs()) {}

    int Run(int64_t nEndNs) {
        m_ep = epoll_create1(EPOLL_CLOEXEC);
        if (m_ep < 0) {
            std::perror("rtt_shim: epoll_create1");
            return 1;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenTag;
        epoll_ctl(m_ep, EPOLL_CTL_ADD, m_fdListen, &ev);
        std::vector<epoll_event> events(512);
        while (!g_bStop) {
            int64_t nNow = NowNs();
            if (nNow >= nEndNs) break;
            int64_t nWait = std::min<int64_t>(100000000LL, nEndNs - nNow);  // a stop is seen soon
            const int64_t nDue = m_wheel.NextDue();
            if (nDue >= 0) nWait = std::max<int64_t>(0, std::min(nWait, nDue - nNow));
            const timespec wait{static_cast<time_t>(nWait / 1000000000LL),
                                static_cast<long>(nWait % 1000000000LL)};
            int n =
                epoll_pwait2(m_ep, events.data(), static_cast<int>(events.size()), &wait, nullptr);
            for (int i = 0; i < n; ++i)
                OnEvent(events[i].data.u64, events[i].events);
            m_wheel.Expire(NowNs(), [this](const Timer& timer) { OnTimer(timer); });
        }
        for (auto& pRelay : m_relays)
            if (pRelay->bUsed) Close(*pRelay);
        close(m_ep);
        return 0;
    }

    const Stats& GetStats() const { return m_stats; }

  private:
    static constexpr uint64_t kListenTag = ~uint64_t{0};

    static uint64_t Tag(uint32_t nIndex, uint32_t nGen, int nSide) {
        return (uint64_t{nGen} << 32) | (uint64_t{nIndex} << 1) | static_cast<uint64_t>(nSide);
    }

    // When a chunk read now from side s is due at the other side.
    int64_t DueOf(const Relay& relay, int nSide, int64_t nNow) const {
        const int64_t nEarliest = relay.nAcceptNs + (nSide == 0 ? m_nRttNs : m_nRttNs + m_nHalfNs);
        return std::max(nNow, nEarliest) + m_nHalfNs;
    }

    void OnEvent(uint64_t nTag, uint32_t nEvents) {
        if (nTag == kListenTag) {
            Accept();
            return;
        }
        const uint32_t nIndex = static_cast<uint32_t>(nTag & 0xffffffffu) >> 1;
        const uint32_t nGen = static_cast<uint32_t>(nTag >> 32);
        const int nSide = static_cast<int>(nTag & 1);
        if (nIndex >= m_relays.size()) return;
        Relay& relay = *m_relays[nIndex];
        auto alive = [&] { return relay.bUsed && relay.nGen == nGen; };
        if (!alive()) return;  // closed earlier in this batch of events
        const bool bWritable = (nEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0;
        if (nSide == 1 && relay.bConnecting) {
            if (!bWritable) return;
            int nError = 0;
            socklen_t nLen = sizeof nError;
            getsockopt(relay.fd[1], SOL_SOCKET, SO_ERROR, &nError, &nLen);
            if (nError != 0) {
                ResetFrom(relay, 1);  // refused: the client is reset, a half round trip on
                return;
            }
            relay.bConnecting = false;
            UpdateEvents(relay);
            Flush(relay, 0);
            if (!alive()) return;
        } else if (bWritable && relay.dir[1 - nSide].bBlocked) {
            relay.dir[1 - nSide].bBlocked = false;
            UpdateEvents(relay);
            Flush(relay, 1 - nSide);
            if (!alive()) return;
        }
        if ((nEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0 && CanRead(relay, nSide))
            Read(relay, nSide);
    }

    void OnTimer(const Timer& timer) {
        if (timer.nRelay >= m_relays.size()) return;
        Relay& relay = *m_relays[timer.nRelay];
        if (!relay.bUsed || relay.nGen != timer.nGen) return;
        Direction& dir = relay.dir[timer.nDir];
        if (dir.nTimerDueNs != timer.nDueNs) return;
        dir.nTimerDueNs = -1;
        NoteLate(NowNs() - timer.nDueNs);
        Flush(relay, timer.nDir);
    }

    void Accept() {
        for (;;) {
            int fdClient = accept4(m_fdListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fdClient < 0) {
                if (errno == EMFILE || errno == ENFILE) {
                    if (!m_bToldFull) std::fprintf(stderr, "rtt_shim: out of descriptors\n");
                    m_bToldFull = true;
                }
                return;
            }
            const int64_t nNow = NowNs();
            int nOne = 1;
            setsockopt(fdClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
            int fdTarget =
                socket(m_target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int nConnect = -1;
            if (fdTarget >= 0) {
                setsockopt(fdTarget, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
                nConnect =
                    connect(fdTarget, reinterpret_cast<const sockaddr*>(&m_target), m_nTargetLen);
            }
            if (fdTarget < 0 || (nConnect != 0 && errno != EINPROGRESS)) {
                if (fdTarget >= 0) close(fdTarget);
                Linger0(fdClient);
                close(fdClient);
                continue;
            }
            Relay& relay = NewRelay();
            relay.fd[0] = fdClient;
            relay.fd[1] = fdTarget;
            relay.bConnecting = nConnect != 0;
            relay.nAcceptNs = nNow;
            ++m_stats.nConnections;
            m_stats.nMaxOpen = std::max<unsigned long>(m_stats.nMaxOpen, ++m_nOpen);
            UpdateEvents(relay);
        }
    }

    Relay& NewRelay() {
        uint32_t nIndex;
        if (!m_free.empty()) {
            nIndex = m_free.back();
            m_free.pop_back();
        } else {
            nIndex = static_cast<uint32_t>(m_relays.size());
            m_relays.push_back(std::make_unique<Relay>());
        }
        Relay& relay = *m_relays[nIndex];
        const uint32_t nGen = relay.nGen;
        relay = Relay{};
        relay.nIndex = nIndex;
        relay.nGen = nGen;
        relay.bUsed = true;
        return relay;
    }

    bool CanRead(const Relay& relay, int nSide) const {
        const Direction& dir = relay.dir[nSide];
        return !dir.bReadDone && !dir.bPaused && !(nSide == 1 && relay.bConnecting);
    }

    // Registers each side for what it waits for; a side that waits for
    // nothing leaves the set (else a hung-up socket would wake the loop all
    // the time until its relay ends).
    void UpdateEvents(Relay& relay) {
        const uint32_t nIndex = relay.nIndex;
        for (int s = 0; s < 2; ++s) {
            if (relay.fd[s] < 0) continue;
            uint32_t nWant = 0;
            if (CanRead(relay, s)) nWant |= EPOLLIN;
            if (relay.dir[1 - s].bBlocked || (s == 1 && relay.bConnecting)) nWant |= EPOLLOUT;
            if (relay.bRegistered[s] && nWant == relay.nEvents[s]) continue;
            if (nWant == 0) {
                epoll_ctl(m_ep, EPOLL_CTL_DEL, relay.fd[s], nullptr);
                relay.bRegistered[s] = false;
            } else {
                epoll_event ev{};
                ev.events = nWant;
                ev.data.u64 = Tag(nIndex, relay.nGen, s);
                epoll_ctl(m_ep, relay.bRegistered[s] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, relay.fd[s],
                          &ev);
                relay.bRegistered[s] = true;
            }
            relay.nEvents[s] = nWant;
        }
    }

    void Read(Relay& relay, int nSide) {
        char buf[65536];
        ssize_t nRead = recv(relay.fd[nSide], buf, sizeof buf, 0);
        if (nRead < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            ResetFrom(relay, nSide);
            return;
        }
        Direction& dir = relay.dir[nSide];
        const int64_t nDue = DueOf(relay, nSide, NowNs());
        if (nRead == 0) {
            dir.queue.push_back({nDue, ChunkKind::end, {}});
            dir.bReadDone = true;
        } else {
            dir.queue.push_back(
                {nDue, ChunkKind::data, std::string(buf, static_cast<std::size_t>(nRead))});
            dir.nQueued += static_cast<std::size_t>(nRead);
            if (dir.nQueued > kHighMark) dir.bPaused = true;
        }
        UpdateEvents(relay);
        Flush(relay, nSide);
    }

    // Side s broke (a reset, or a write to it failed): what was on its way
    // to it is dropped, and the other side is reset when the news gets there.
    void ResetFrom(Relay& relay, int nSide) {
        Direction& toBroken = relay.dir[1 - nSide];
        toBroken.queue.clear();
        toBroken.nQueued = 0;
        toBroken.nSent = 0;
        toBroken.bBlocked = false;
        toBroken.bReadDone = true;
        Direction& dir = relay.dir[nSide];
        dir.bReadDone = true;
        dir.queue.push_back({DueOf(relay, nSide, NowNs()), ChunkKind::reset, {}});
        UpdateEvents(relay);
        Flush(relay, nSide);
    }

    // Writes what is due from side s to the other side, in order; sets a
    // timer for the next chunk. May close the relay.
    void Flush(Relay& relay, int nSide) {
        Direction& dir = relay.dir[nSide];
        if (dir.bBlocked || (nSide == 0 && relay.bConnecting)) return;
        const int fdTo = relay.fd[1 - nSide];
        const int64_t nNow = NowNs();
        while (!dir.queue.empty() && dir.queue.front().nDueNs <= nNow) {
            Chunk& chunk = dir.queue.front();
            if (dir.nSent == 0) {
                ++m_stats.nChunks;
                m_stats.nBytes += chunk.strBytes.size();
            }
            if (chunk.kind == ChunkKind::reset) {
                Linger0(fdTo);
                Close(relay);
                return;
            }
            if (chunk.kind == ChunkKind::end) {
                shutdown(fdTo, SHUT_WR);
                dir.bEndSent = true;
                dir.queue.pop_front();
                if (relay.dir[1 - nSide].bEndSent) {
                    Close(relay);
                    return;
                }
                continue;
            }
            ssize_t nWritten = send(fdTo, chunk.strBytes.data() + dir.nSent,
                                    chunk.strBytes.size() - dir.nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (nWritten < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    dir.bBlocked = true;
                    UpdateEvents(relay);
                    return;
                }
                ResetFrom(relay, 1 - nSide);
                return;
            }
            dir.nSent += static_cast<std::size_t>(nWritten);
            if (dir.nSent < chunk.strBytes.size()) {
                dir.bBlocked = true;
                UpdateEvents(relay);
                return;
            }
            dir.nQueued -= chunk.strBytes.size();
            dir.nSent = 0;
            dir.queue.pop_front();
        }
        if (dir.bPaused && dir.nQueued < kLowMark) {
            dir.bPaused = false;
            UpdateEvents(relay);
        }
        if (!dir.queue.empty() && dir.nTimerDueNs < 0) {
            dir.nTimerDueNs = dir.queue.front().nDueNs;
            m_wheel.Add({dir.nTimerDueNs, relay.nIndex, relay.nGen, nSide});
        }
    }

    // How late the shim itself was: a timer against its due time. (A chunk
    // held back by a full receiver is the receiver's doing, not counted.)
    void NoteLate(int64_t nLateNs) {
        const double dLateUs = static_cast<double>(nLateNs) / 1000.0;
        ++m_stats.nTimers;
        m_stats.dLateSumUs += dLateUs;
        m_stats.dLateMaxUs = std::max(m_stats.dLateMaxUs, dLateUs);
        if (nLateNs > 1000000) ++m_stats.nLateOver1ms;
    }

    static void Linger0(int fd) {
        linger lin{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    }

    void Close(Relay& relay) {
        for (int s = 0; s < 2; ++s) {
            if (relay.fd[s] < 0) continue;
            if (relay.bRegistered[s]) epoll_ctl(m_ep, EPOLL_CTL_DEL, relay.fd[s], nullptr);
            close(relay.fd[s]);
            relay.fd[s] = -1;
        }
        relay.bUsed = false;
        ++relay.nGen;  // its events and timers still on their way are stale
        relay.dir[0] = Direction{};
        relay.dir[1] = Direction{};
        m_free.push_back(relay.nIndex);
        --m_nOpen;
    }

    int m_fdListen;
    sockaddr_storage m_target;
    socklen_t m_nTargetLen;
    int64_t m_nHalfNs;
    int64_t m_nRttNs;
    int m_ep = -1;
    CTimerWheel m_wheel;
    std::vector<std::unique_ptr<Relay>> m_relays;
    std::vector<uint32_t> m_free;
    unsigned long m_nOpen = 0;
    bool m_bToldFull = false;
    Stats m_stats;
};

// "HOST:PORT", "[V6]:PORT", or with bDefaultHost "PORT" alone (127.0.0.1).
bool Resolve(const std::string& strSpec, bool bDefaultHost, sockaddr_storage* pAddr,
             socklen_t* pLen) {
    std::string strHost = "127.0.0.1", strPort = strSpec;
    const std::size_t nColon = strSpec.rfind(':');
    if (nColon != std::string::npos) {
        strHost = strSpec.substr(0, nColon);
        strPort = strSpec.substr(nColon + 1);
        if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
            strHost = strHost.substr(1, strHost.size() - 2);
    } else if (!bDefaultHost) {
        return false;
    }
    if (strPort.empty() || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = bDefaultHost ? AI_NUMERICHOST | AI_PASSIVE : 0;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pResult) != 0 || pResult == nullptr)
        return false;
    std::memcpy(pAddr, pResult->ai_addr, pResult->ai_addrlen);
    *pLen = pResult->ai_addrlen;
    freeaddrinfo(pResult);
    return true;
}

int Usage(const char* pszProgram) {
    std::fprintf(stderr,
                 "usage: %s --listen [ADDR:]PORT --target HOST:PORT --rtt-ms N [--lifetime S] "
                 "[--port-file PATH]\n",
                 pszProgram);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string strListen, strTarget, strPortFile;
    long nRttMs = -1, nLifetime = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string strOption = argv[i];
        if (i + 1 >= argc) return Usage(argv[0]);
        const char* pszValue = argv[++i];
        if (strOption == "--listen") {
            strListen = pszValue;
        } else if (strOption == "--target") {
            strTarget = pszValue;
        } else if (strOption == "--rtt-ms") {
            nRttMs = std::strtol(pszValue, nullptr, 10);
        } else if (strOption == "--lifetime") {
            nLifetime = std::strtol(pszValue, nullptr, 10);
        } else if (strOption == "--port-file") {
            strPortFile = pszValue;
        } else {
            return Usage(argv[0]);
        }
    }
    if (strListen.empty() || strTarget.empty() || nRttMs < 0) return Usage(argv[0]);
    if (nRttMs > kMaxRttMs || nLifetime < 1) {
        std::fprintf(stderr, "rtt_shim: --rtt-ms must be 0..%d, --lifetime at least 1\n",
                     kMaxRttMs);
        return 2;
    }
    sockaddr_storage listenAddr{}, targetAddr{};
    socklen_t nListenLen = 0, nTargetLen = 0;
    if (!Resolve(strListen, true, &listenAddr, &nListenLen)) {
        std::fprintf(stderr, "rtt_shim: cannot listen on %s\n", strListen.c_str());
        return 2;
    }
    if (!Resolve(strTarget, false, &targetAddr, &nTargetLen)) {
        std::fprintf(stderr, "rtt_shim: no such target %s\n", strTarget.c_str());
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    // The kernel may wake a sleeper up to 50 us late by default, a tenth of
    // a percent on each half round trip of 50 ms: 1 ns is what is asked.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Two descriptors a connection: thousands of links in flight need more
    // than the usual soft limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    int fdListen = socket(listenAddr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int nOne = 1;
    if (fdListen >= 0) setsockopt(fdListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    if (fdListen < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&listenAddr), nListenLen) != 0 ||
        listen(fdListen, 4096) != 0) {
        std::perror("rtt_shim: listen");
        return 1;
    }
    socklen_t nLen = sizeof listenAddr;
    getsockname(fdListen, reinterpret_cast<sockaddr*>(&listenAddr), &nLen);
    const int nPort = ntohs(listenAddr.ss_family == AF_INET6
                                ? reinterpret_cast<sockaddr_in6*>(&listenAddr)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&listenAddr)->sin_port);
    if (!strPortFile.empty()) {
        const std::string strTemp = strPortFile + ".tmp";
        FILE* f = std::fopen(strTemp.c_str(), "w");
        if (f == nullptr) {
            std::perror("rtt_shim: port file");
            return 1;
        }
        std::fprintf(f, "%d\n", nPort);
        std::fclose(f);
        std::rename(strTemp.c_str(), strPortFile.c_str());
    }

    CShim shim(fdListen, targetAddr, nTargetLen, static_cast<int64_t>(nRttMs) * 1000000LL);
    const int nResult = shim.Run(NowNs() + static_cast<int64_t>(nLifetime) * 1000000000LL);
    close(fdListen);
    const Stats& stats = shim.GetStats();
    std::fprintf(stderr,
                 "rtt_shim: %lu connections (at most %lu at once), %lu segments, %.1f KiB; "
                 "%lu timers, late by %.0f us on average, %.0f us at most, %lu over 1 ms\n",
                 stats.nConnections, stats.nMaxOpen, stats.nChunks,
                 static_cast<double>(stats.nBytes) / 1024.0, stats.nTimers,
                 stats.nTimers ? stats.dLateSumUs / static_cast<double>(stats.nTimers) : 0.0,
                 stats.dLateMaxUs, stats.nLateOver1ms);
    return nResult;
}

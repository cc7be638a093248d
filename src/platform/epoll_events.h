// What the two epoll-based backends (the poll loop's epoll set, the Qt loop's)
// ask the kernel for a watch, and what they make of its answer.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

#include "platform/event_loop.h"

inline std::uint32_t EpollEvents(unsigned events) {
    std::uint32_t n = 0;
    if (events & CEventLoop::kRead) n |= EPOLLIN | EPOLLRDHUP;
    if (events & CEventLoop::kWrite) n |= EPOLLOUT;
    return n;
}

inline unsigned EventsFromEpoll(std::uint32_t revents) {
    unsigned events = 0;
    if (revents & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) events |= CEventLoop::kRead;
    if (revents & EPOLLRDHUP) events |= CEventLoop::kPeerClosed;
    if (revents & EPOLLOUT) events |= CEventLoop::kWrite;
    // An error or a hang-up is news for whoever waits, reader or writer.
    if (revents & (EPOLLERR | EPOLLHUP))
        events |= CEventLoop::kRead | CEventLoop::kWrite;
    else
        events |= CEventLoop::kNoError;
    return events;
}

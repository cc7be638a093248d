// What the run engine keeps of its links, read for the tests of their
// states: a link's state, how many are in each, the slots a server holds.
#pragma once

#include <optional>
#include <string>

#include "run/run_engine.h"

class CRunEngineProbe {
  public:
    // The state of the link at nIndex; nullopt while the run keeps no record
    // of it (not reached yet, or finished and gone).
    static std::optional<LinkState> StateOf(const CRunEngine& engine, int nIndex) {
        auto it = engine.m_links.find(nIndex);
        if (it == engine.m_links.end()) return std::nullopt;
        return it->second->m_state;
    }
    static int Count(const CRunEngine& engine, LinkState state) { return engine.Count(state); }
    // Retrievals in flight to the server with this key ("http://h:80").
    static int SlotsTaken(const CRunEngine& engine, const std::string& strKey) {
        return engine.m_slots.Taken(strKey);
    }
};

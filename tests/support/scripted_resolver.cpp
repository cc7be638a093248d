/*
 * Answers host lookups from a table in memory, so a test decides what each name gives and when.
 * The script object and the resolver it installs own the same state through a shared_ptr, so
 * either may outlive the other. One mutex guards that state: a lookup records the name, waits if
 * it is stalled, and only then reads the table.
 */
#include "scripted_resolver.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/resolver.h"

struct CScriptedResolver::CShared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool bReleased = false;
    int nWaiting = 0;
    std::map<std::string, std::vector<std::string>> names;
    std::set<std::string> stalled;
    std::vector<std::string> asked;
};

namespace {

class CResolverOfScript : public CResolver {
  public:
    explicit CResolverOfScript(std::shared_ptr<CScriptedResolver::CShared> pShared)
        : m_pShared(std::move(pShared)) {}

    bool Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) override;

  private:
    std::shared_ptr<CScriptedResolver::CShared> m_pShared;
};

}  // namespace

bool CResolverOfScript::Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) {
    auto& sh = *m_pShared;
    std::unique_lock lock(sh.mutex);
    sh.asked.push_back(strHost);
    if (sh.stalled.count(strHost)) {
        ++sh.nWaiting;
        // The wait gives up the mutex, so the script can change and other lookups can run
        // meanwhile. bReleased is not set back, so after the first Release a stalled name passes
        // here without waiting.
        sh.cv.wait_for(lock, std::chrono::seconds(10), [&] { return sh.bReleased; });
        --sh.nWaiting;
    }
    // Read after the wait, so a Map made during the stall decides the answer. Addresses are
    // appended to what pAddrs already holds.
    auto it = sh.names.find(strHost);
    if (it == sh.names.end()) return false;
    pAddrs->insert(pAddrs->end(), it->second.begin(), it->second.end());
    return true;
}

CScriptedResolver::CScriptedResolver() : m_pShared(std::make_shared<CShared>()) {}

CScriptedResolver::~CScriptedResolver() {
    Release();
}

CScriptedResolver& CScriptedResolver::Map(const std::string& strName,
                                          std::vector<std::string> addrs) {
    std::lock_guard lock(m_pShared->mutex);
    m_pShared->names[strName] = std::move(addrs);
    return *this;
}

CScriptedResolver& CScriptedResolver::Stall(const std::string& strName) {
    std::lock_guard lock(m_pShared->mutex);
    m_pShared->stalled.insert(strName);
    return *this;
}

void CScriptedResolver::Install() const {
    CResolver::Install(std::make_unique<CResolverOfScript>(m_pShared));
}

void CScriptedResolver::Release() {
    std::lock_guard lock(m_pShared->mutex);
    m_pShared->bReleased = true;
    m_pShared->cv.notify_all();
}

std::vector<std::string> CScriptedResolver::Asked() const {
    std::lock_guard lock(m_pShared->mutex);
    return m_pShared->asked;
}

int CScriptedResolver::Waiting() const {
    std::lock_guard lock(m_pShared->mutex);
    return m_pShared->nWaiting;
}

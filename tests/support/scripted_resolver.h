// A name lookup for tests: each name answers its list of addresses, unknown
// names are not found, and a stalled name waits until Release (or 10 s)
// before it answers. Every name asked for is kept, in order. The resolver
// that Install puts in place shares this script, so a test may change the
// script or release the stalled names while lookups are under way.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CScriptedResolver {
  public:
    CScriptedResolver();
    ~CScriptedResolver();  // releases whatever still waits

    // name -> its addresses, as numeric texts in the order to try them.
    CScriptedResolver& Map(const std::string& strName, std::vector<std::string> addrs);
    // The name waits before it answers.
    CScriptedResolver& Stall(const std::string& strName);
    void Install() const;
    void Release();
    std::vector<std::string> Asked() const;
    // How many lookups are waiting at a stalled name right now.
    int Waiting() const;

    struct CShared;  // what the script and its installed resolvers share

  private:
    std::shared_ptr<CShared> m_pShared;
};

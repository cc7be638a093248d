// A link of no list, for tests of what the run does with one link's record:
// an anchor as a file would have it (its address and title) and the run
// record made for it, in one object.
//
//   CTestLink link("http://h/a", "Page", proxy);
//   link.Challenge().strRealm = "Staff";
//   link.MoveTo("http://other/b", proxy);   // a move followed
#pragma once

#include <string>

#include "anchors/anchor.h"
#include "run/link_run.h"

class CProxySettings;

// Made before the record, which refers to it.
struct CTestAnchor {
    CTestAnchor(const std::string& strURL, const char* pszTitle);
    CAnchor m_fileAnchor;
};

class CTestLink : private CTestAnchor, public CLinkRun {
  public:
    CTestLink(const std::string& strURL, const CProxySettings& proxy, const char* pszTitle = "Page")
        : CTestAnchor(strURL, pszTitle), CLinkRun(m_fileAnchor, 0, proxy) {}
};

/*
 * Gives the anchor its title and URL before CLinkRun's constructor runs.
 */
#include "support/test_link.h"

CTestAnchor::CTestAnchor(const std::string& strURL, const char* pszTitle) {
    m_fileAnchor.SetTitle(pszTitle);
    m_fileAnchor.SetURL(strURL);
}

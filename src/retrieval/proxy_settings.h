// CProxySettings: the HTTP proxy and the names reached without it, and the
// choice between the two routes for one URL. The application object holds
// the settings (and writes them to the settings file); a run reads them.
#pragma once

#include <string>

#include "platform/types.h"

class CProxySettings {
  public:
    // "http://server:port/", or empty when no proxy is set.
    void GetProxyURL(std::string& strOut) const;
    // Plain substring tests both ways: the host inside the whole list, or any
    // entry (an empty one too) inside the host. Lower-cases strHost in place.
    BOOL IsNoProxyHost(std::string& strHost) const;
    // "host:port" of the proxy as it is set now (proxy credentials belong to it).
    std::string ProxyHostPort() const;
    // The route of a URL: through the proxy unless its host is on the no-proxy
    // list, for every scheme. *pstrProxyURL is the proxy prefix followed by
    // the URL, or empty for the direct route.
    BOOL ChooseRoute(const std::string& strURL, std::string* pstrProxyURL) const;
    // The same, given the URL's host-and-port part (SplitURL 0x08) already split.
    BOOL ChooseRoute(const std::string& strURL, std::string strHostPart,
                     std::string* pstrProxyURL) const;

    std::string m_strProxyServer;
    std::string m_strNoProxy;
    int m_nProxyPort = 8080;
};

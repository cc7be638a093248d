#include "run/parking_signs.h"

#include "platform/text.h"
#include "retrieval/web_address.h"
#include "run/phrases.h"

namespace {

using sv = std::string_view;

struct CParkingService {
    const char* pszName;
    const char* pszDomain;
    const char* pszPath;  // the pages of the service under this path only; nullptr for all
};

// Where parked domains and domains for sale land: the host names that the
// parking services and the domain marketplaces serve their parked pages and
// sale offers from, as their own pages for domain owners describe the
// set-up (point the domain's name servers or a redirect at them) and as a
// parked domain's answer shows them (its Location, or the frame and scripts
// of its page).
constexpr CParkingService kServices[] = {
    {"Sedo", "sedo.com", nullptr},
    {"Sedo", "sedoparking.com", nullptr},
    {"Bodis", "bodis.com", nullptr},
    {"ParkingCrew", "parkingcrew.net", nullptr},
    {"Above", "above.com", nullptr},
    {"Dan.com", "dan.com", nullptr},
    {"Afternic", "afternic.com", nullptr},
    {"HugeDomains", "hugedomains.com", nullptr},
    {"ParkLogic", "parklogic.com", nullptr},
    {"DomainMarket", "domainmarket.com", nullptr},
    {"Undeveloped", "undeveloped.com", nullptr},
    {"Uniregistry", "uniregistry.com", nullptr},
    {"BuyDomains", "buydomains.com", nullptr},
    {"GoDaddy", "godaddy.com", "/forsale"},
    {"Namecheap", "parkingpage.namecheap.com", nullptr},
};

// What parked pages and sale pages say, as whole phrases (phrases.h), in the
// languages most such pages are written in.
constexpr const char* kForSalePhrases[] = {
    "this domain is for sale",
    "this domain name is for sale",
    "this domain may be for sale",
    "the domain may be for sale",
    "domain may be for sale",
    "this domain name may be for sale",
    "buy this domain",
    "make an offer on this domain",
    "inquire about this domain",
    "this domain is available for purchase",
    "is parked free",
    "this domain is parked",
    "this web page is parked",
    "this page is parked",
    "diese domain steht zum verkauf",
    "diese domain kaufen",
    "ce nom de domaine est à vendre",
    "ce domaine est à vendre",
    "este dominio está a la venta",
    "este dominio se vende",
    "questo dominio è in vendita",
};

bool PathUnder(sv path, sv prefix) {
    if (path.size() < prefix.size() || !EqualNoCase(path.substr(0, prefix.size()), prefix))
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/';
}

const CParkingService* ServiceOf(sv strURL) {
    CWebAddress address;
    if (!ParseWebAddress(strURL, &address)) return nullptr;
    for (const CParkingService& service : kServices) {
        if (!HostInDomain(address.strHost, service.pszDomain)) continue;
        if (service.pszPath != nullptr && !PathUnder(address.strPath, service.pszPath)) continue;
        return &service;
    }
    return nullptr;
}

// The service of strURL, unless the link's own address is on the same one.
const CParkingService* OtherService(sv strLinkURL, sv strURL) {
    const CParkingService* pService = ServiceOf(strURL);
    if (pService == nullptr) return nullptr;
    const CParkingService* pOwn = ServiceOf(strLinkURL);
    if (pOwn != nullptr && std::string_view(pOwn->pszName) == pService->pszName) return nullptr;
    return pService;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The src values of the script, iframe and frame tags of a page, in order;
// fnSrc returns true to stop.
template <typename Fn>
void ForEachFrameSrc(sv body, Fn fnSrc) {
    std::size_t n = 0;
    while ((n = body.find('<', n)) != sv::npos) {
        ++n;
        std::size_t nName = n;
        while (n < body.size() && IsNameChar(body[n]))
            ++n;
        std::string strTag = LowerAscii(body.substr(nName, n - nName));
        if (strTag != "script" && strTag != "iframe" && strTag != "frame") continue;
        // The attributes, up to the tag's end.
        while (n < body.size() && body[n] != '>') {
            if (IsBlank(body[n]) || body[n] == '/') {
                ++n;
                continue;
            }
            std::size_t nAttr = n;
            while (n < body.size() && !IsBlank(body[n]) && body[n] != '=' && body[n] != '>' &&
                   body[n] != '/')
                ++n;
            sv attr = body.substr(nAttr, n - nAttr);
            while (n < body.size() && IsBlank(body[n]))
                ++n;
            if (n >= body.size() || body[n] != '=') continue;
            ++n;
            while (n < body.size() && IsBlank(body[n]))
                ++n;
            sv value;
            if (n < body.size() && (body[n] == '"' || body[n] == '\'')) {
                char cQuote = body[n++];
                std::size_t nEnd = body.find(cQuote, n);
                if (nEnd == sv::npos) nEnd = body.size();
                value = body.substr(n, nEnd - n);
                n = nEnd < body.size() ? nEnd + 1 : nEnd;
            } else {
                std::size_t nStart = n;
                while (n < body.size() && !IsBlank(body[n]) && body[n] != '>')
                    ++n;
                value = body.substr(nStart, n - nStart);
            }
            if (EqualNoCase(attr, "src") && fnSrc(value)) return;
        }
    }
}

CParkingSign RedirectSign(const CParkingService& service) {
    return {service.pszName,
            std::string("redirected to a parking service (") + service.pszName + ")"};
}

}  // namespace

std::string ParkingServiceOf(std::string_view strURL) {
    const CParkingService* pService = ServiceOf(strURL);
    return pService != nullptr ? pService->pszName : "";
}

std::optional<CParkingSign> FindParkingRedirect(std::string_view strLinkURL,
                                                const std::vector<std::string>& chain) {
    for (const std::string& strURL : chain)
        if (const CParkingService* pService = OtherService(strLinkURL, strURL))
            return RedirectSign(*pService);
    return std::nullopt;
}

std::optional<CParkingSign> FindParkingFrame(std::string_view strLinkURL,
                                             std::string_view strBody) {
    const CParkingService* pFound = nullptr;
    ForEachFrameSrc(strBody, [&](sv src) {
        while (!src.empty() && IsBlank(src.front()))
            src.remove_prefix(1);
        std::string strSrc(src);
        if (strSrc.starts_with("//")) strSrc = "https:" + strSrc;
        pFound = OtherService(strLinkURL, strSrc);
        return pFound != nullptr;
    });
    if (pFound == nullptr) return std::nullopt;
    return CParkingSign{pFound->pszName, std::string("the page comes from a parking service (") +
                                             pFound->pszName + ")"};
}

std::optional<CParkingSign> FindForSaleText(std::string_view strTitle, std::string_view strText) {
    std::string strTitleForm = PhraseForm(strTitle);
    std::string strTextForm;
    bool bShort = CountWords(strText) <= kMaxShortPageWords;
    if (bShort) strTextForm = PhraseForm(strText);
    for (const char* pszPhrase : kForSalePhrases) {
        if (HasPhrase(strTitleForm, pszPhrase) || (bShort && HasPhrase(strTextForm, pszPhrase)))
            return CParkingSign{"", "the page offers the domain for sale"};
    }
    return std::nullopt;
}

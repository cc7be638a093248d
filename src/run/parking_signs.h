// Signs that a link's domain is parked or offered for sale: the answer, or a
// redirect on the way, lands on a parking or domain-sale service (one table
// of their host names, parking_signs.cpp), the page loads a script or a
// frame from one, or the page says the domain is for sale.
//
// - A service matches a host that is its name or a name under it
//   ("www.sedo.com", "ww1.sedoparking.com"); a service named with a path
//   (GoDaddy's for-sale pages, "godaddy.com/forsale") matches only its pages
//   there. A link whose own address is on the service is the service's own
//   page: never parked by that service.
// - For-sale phrases ("This domain is for sale", "Buy this domain", ...)
//   count as whole phrases in the title, or in the visible text of a short
//   page (kMaxShortPageWords): an article that mentions a domain for sale in
//   passing is no parked page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CParkingSign {
    std::string strService;   // "Sedo"; empty for the for-sale phrases
    std::string strEvidence;  // "redirected to a parking service (Sedo)", ...
};

// A page with at most this many words of visible text is short.
constexpr std::size_t kMaxShortPageWords = 300;

// The parking service an address is on, or empty.
std::string ParkingServiceOf(std::string_view strURL);

// The first address on the way from strLinkURL (the link's redirect chain,
// in order, up to where it ended) that is on a parking service the link's
// own address is not on: "redirected to a parking service (NAME)".
std::optional<CParkingSign> FindParkingRedirect(std::string_view strLinkURL,
                                                const std::vector<std::string>& chain);

// A script, iframe or frame of the page (its first bytes, decoded) whose src
// is on a parking service the link is not on: "the page comes from a
// parking service (NAME)".
std::optional<CParkingSign> FindParkingFrame(std::string_view strLinkURL, std::string_view strBody);

// The page's title (CPageText::Title) or, for a short page, its visible text
// (CPageText::Text) says the domain is for sale: "the page offers the domain
// for sale".
std::optional<CParkingSign> FindForSaleText(std::string_view strTitle, std::string_view strText);

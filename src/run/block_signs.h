// FindBlockSign: whether an answer is a site's refusal of an automated
// check (a bot wall) rather than a broken link, and the evidence for the
// page ("status 999", "cf-mitigated: challenge", "x-datadome").
//
// - Status 999 (a refusal some sites send to anything not a browser) is one
//   whatever else the answer holds.
// - A header that says the protection service itself challenged or refused
//   the request (Cloudflare's cf-mitigated, AWS WAF's x-amzn-waf-action,
//   Vercel's x-vercel-mitigated) is one on any answer of 400 or more, and
//   on a 202 (AWS WAF's challenge comes with one).
// - Any other mark (a service's header, cookie or page) is one only on a 403
//   or a 503: such services put their headers on every answer they pass on,
//   a real 404 among them.
// - A 429 is none here: the run decides a rate limit that lasts.
// The marks are one table in block_signs.cpp, each with where it comes
// from. Header fields are found by name in any letter case
// (header_fields.h); page marks are looked for in the first bytes of the
// body as given (decoded from its content coding), in any ASCII letter case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Page marks are looked for in this much of the body at most: what the
// run's GET reads of an answer.
constexpr std::size_t kMaxBlockSignBody = 256 * 1024;

struct CBlockSign {
    std::string strService;   // "Cloudflare", "DataDome", ...; empty for status 999
    std::string strEvidence;  // what the page and the JSON show
};

// The first mark the answer carries, or none. strHeader is the answer's
// header text (the body after it is ignored); strBody the first bytes of the
// body (empty for a HEAD), of which kMaxBlockSignBody are read.
std::optional<CBlockSign> FindBlockSign(int nStatus, std::string_view strHeader,
                                        std::string_view strBody);

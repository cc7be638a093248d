// Reference resolution: where a Location value points, seen from the URL that
// answered, as RFC 3986 section 5 resolves a reference against its base. A
// reference and a base are read as
//   scheme ":" "//" authority path "?" query "#" fragment
//   https  :  //  User@Example.COM:8443  /a/b/c  ?  q=1  #  top
// where each part but the path may be absent (an empty query "?" is present).
// - A reference with a scheme stands as it is; "//host/x" takes only the
//   base's scheme; "/x" the base's scheme and authority; "x" and "../x" are
//   merged with the base's path up to its last '/'; "?q" keeps the base's path;
//   an empty reference is the base itself. "." and ".." segments are removed
//   from the result's path (section 5.2.4).
// - A scheme that the reference spells the same as the base does not make it
//   relative ("http:g" stays "http:g", the strict reading).
// - The result has no fragment: a fragment never reaches a request.
// - Scheme and host are case-insensitive: the result has them in lower case
//   (user name, port, path and query are kept byte for byte). An http or https
//   URL with a host and an empty path before a query gets the path "/"
//   ("http://a?q" is "http://a/?q"), the same address in the form the URL
//   splitter reads.
#pragma once

#include <string>

// The reference strRef resolved against strBase (an absolute URL).
std::string ResolveReference(const std::string& strBase, const std::string& strRef);

// True when strResolved is an address the run can retrieve: http or https in
// any letter case, with a host, at most 8 KiB long. Otherwise false with a
// short reason for the page's "Bad redirect (...)" entry in *pstrWhy (when
// given): "empty location", "javascript: is not a web address", "no host",
// "longer than 8 KiB", "not an absolute address".
bool CheckRedirectTarget(const std::string& strResolved, std::string* pstrWhy);

// A Location value as the run follows it: the target resolved against the URL
// that answered and checked. An empty value (or one of blanks only) is a bad
// redirect "empty location", not the answering URL itself. False with the
// reason in *pstrWhy, as CheckRedirectTarget.
bool ResolveRedirect(const std::string& strBase, const std::string& strLocation,
                     std::string* pstrTarget, std::string* pstrWhy);

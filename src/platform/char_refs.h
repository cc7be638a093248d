// DecodeCharRefs: the character references of an HTML text decoded, as an
// HREF needs it before it is used as a URL (a bookmarks export may write
// every "&" in a URL as "&amp;"), and a title before it is shown as text:
// - the named references of HTML 4 (&amp; &lt; &nbsp; &eacute; &copy; ...)
//   and &apos;, as UTF-8;
// - numeric ones, &#38; and &#x26; (or &#X26;), as UTF-8; those of 128 to
//   159 as a browser reads them, the windows-1252 characters there (&#x80;
//   is the euro sign, &#x85; the ellipsis), the five undefined there
//   (&#x81; &#x8D; &#x8F; &#x90; &#x9D;) as the controls they number.
// Anything else stays exactly as written: a reference without its ";", an
// unknown name, and a number that is no character (0, a surrogate, above
// U+10FFFF).
//   "a?x=1&amp;y=&#50;&amp"  ->  "a?x=1&y=2&amp"
#pragma once

#include <string>
#include <string_view>

std::string DecodeCharRefs(std::string_view strText);

// The other way, as bookmarks exports write a text and an attribute value:
// & < > " ' as &amp; &lt; &gt; &quot; &#39;, every other byte as it is.
// DecodeCharRefs gives the text back.
std::string EncodeCharRefs(std::string_view strText);

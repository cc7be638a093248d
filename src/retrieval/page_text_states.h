// The states of CPageText. Each names what the last bytes have opened.
#pragma once

enum class PageState {
    text,              // text: what is read
    charRef,           // after '&': the body of a character reference
    tagOpen,           // after '<'
    endTagOpen,        // after "</"
    tagName,           // a tag's name
    tag,               // inside a tag, between attributes
    valueStart,        // after an attribute's '='
    valueBare,         // an unquoted value
    valueSingle,       // a value in single quotes
    valueDouble,       // a value in double quotes
    markupDecl,        // after "<!"
    declDash,          // after "<!-"
    declCdata,         // after "<![", matching "CDATA["
    commentStart,      // after "<!--"
    commentStartDash,  // after "<!---"
    comment,           // inside a comment
    commentDash,       // '-' in a comment
    commentDashDash,   // "--" in a comment
    commentBang,       // "--!" in a comment
    bogusComment,      // "<!DOCTYPE ...>", "<?...>", "</ ...>": up to '>'
    cdata,             // inside "<![CDATA["
    cdataBracket,      // ']' in a CDATA section
    cdataBracket2,     // "]]" in a CDATA section
    skip,              // the content of an element that is not read, up to its end tag
    skipLt,            // '<' in it
    skipEndName,       // "</" in it: matching the element's name
};

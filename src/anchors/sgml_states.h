// The states of the SGML tokenizer. Each names what the last bytes have opened.
#pragma once

enum SGMLState {
    STATE_TEXT,          // plain text
    STATE_NEWLINE,       // a line feed of text is held back
    STATE_NEWLINE_LT,    // a held line feed, then '<'
    STATE_TAG_NAME,      // after '<': the tag name
    STATE_END_TAG_NAME,  // after '</' (or a name and '/'): the end tag's name
    STATE_TAG,           // inside a start tag, between attributes
    STATE_ATTR_NAME,     // an attribute name
    STATE_ATTR_END,      // blanks after an attribute name
    STATE_VALUE_START,   // after '=': blanks before the value
    STATE_VALUE,         // an unquoted value
    STATE_VALUE_SQ,      // a value in single quotes
    STATE_VALUE_DQ,      // a value in double quotes
    STATE_AFTER_TAG,     // after a start tag: line feeds are dropped
    STATE_SKIP_TAG,      // the rest of a tag that is not reported, up to '>'
};

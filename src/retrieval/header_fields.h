// Header fields found by name in an answer's header text: the status line,
// then one field a line ("Name: value", "\r\n" or "\n" line ends), ending at
// the first empty line, so that the whole text of an answer (its body after
// the header) may be given as well.
//
// - A field is a line that starts with its name, in any letter case, with
//   the colon right after it ("Set-Cookie:"; "Set-Cookie :" is none, nor is
//   the status line ever one). Its value is what follows the colon without
//   the blanks (space, tab) around it.
// - A line that starts with a blank continues the field before it (the old
//   line folding), joined to its value with one space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The value of the field strName, its lines joined by ", " as a list field's
// are; false (and an empty value) when no line has that name.
bool FindHeaderField(std::string_view strHeader, std::string_view strName, std::string* pstrValue);

// The value of each line of the field strName, in order: for a field that a
// comma cannot join (Set-Cookie, whose dates hold commas).
std::vector<std::string> HeaderFieldLines(std::string_view strHeader, std::string_view strName);

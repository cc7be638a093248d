// Phrases found as whole words in a page's title or text, for the checks
// that read what a page says (for sale, not found).
//
// A text's phrase form is its words, each with one space before and after:
// letters in lower case (ASCII, and in UTF-8 the capitals of Latin-1 and of
// Cyrillic: "PÁGINA", "Страница"); ASCII blanks, controls and punctuation
// but the apostrophe split words; any other byte belongs to its word as it
// stands (so "Página" stays one word), the typographic apostrophe (U+2019)
// reads as "'". "This domain is FOR SALE!" reads " this domain is for sale ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string PhraseForm(std::string_view strText);

// Whether the phrase form strForm holds the phrase (plain text, made into
// its phrase form) as whole words.
bool HasPhrase(std::string_view strForm, std::string_view strPhrase);

// Words of a text: runs of bytes between blanks (the bytes up to 32).
std::size_t CountWords(std::string_view strText);

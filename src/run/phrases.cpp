/*
 * Finds phrases by plain substring search: PhraseForm brings text and phrase to the same
 * lower-case, single-spaced form, and HasPhrase looks for one in the other. The caller makes the
 * text's form once and can test many phrases against it.
 */
#include "run/phrases.h"

#include "platform/text.h"

namespace {

bool SplitsWords(unsigned char c) {
    if (c >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
    return c != '\'';
}

}  // namespace

std::string PhraseForm(std::string_view strText) {
    std::string strForm = " ";
    for (std::size_t i = 0; i < strText.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(strText[i]);
        unsigned char c2 = i + 1 < strText.size() ? static_cast<unsigned char>(strText[i + 1]) : 0;
        if (strText.substr(i, 3) == "\xE2\x80\x99") {  // U+2019
            strForm += '\'';
            i += 2;
        } else if (c == 0xC3 && c2 >= 0x80 && c2 <= 0x9E && c2 != 0x97) {  // U+00C0..00DE, not ×
            strForm += '\xC3';
            // Small letters lie 0x20 above their capitals: É is C3 89, é is C3 A9.
            strForm += static_cast<char>(c2 + 0x20);
            ++i;
        } else if (c == 0xD0 && c2 >= 0x80 && c2 <= 0xAF) {  // U+0400..042F
            // The lead byte can change with the case: П (D0 9F) becomes D0 BF, but Р (D0 A0)
            // becomes D1 80.
            if (c2 <= 0x8F) {                                // U+0400..040F: U+0450..045F
                strForm += '\xD1';
                strForm += static_cast<char>(c2 + 0x10);
            } else if (c2 <= 0x9F) {  // U+0410..041F: U+0430..043F
                strForm += '\xD0';
                strForm += static_cast<char>(c2 + 0x20);
            } else {  // U+0420..042F: U+0440..044F
                strForm += '\xD1';
                strForm += static_cast<char>(c2 - 0x20);
            }
            ++i;
        } else if (SplitsWords(c)) {
            if (strForm.back() != ' ') strForm += ' ';
        } else {
            strForm += LowerAscii(static_cast<char>(c));
        }
    }
    if (strForm.back() != ' ') strForm += ' ';
    return strForm;
}

bool HasPhrase(std::string_view strForm, std::string_view strPhrase) {
    std::string strPhraseForm = PhraseForm(strPhrase);
    // A phrase without words has the form " ", which every phrase form contains.
    if (strPhraseForm == " ") return false;
    // The spaces at both ends keep "sale" from matching inside "wholesale".
    return strForm.find(strPhraseForm) != std::string_view::npos;
}

std::size_t CountWords(std::string_view strText) {
    std::size_t nWords = 0;
    bool bInWord = false;
    for (char c : strText) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as blanks
        // without the cast.
        bool bBlank = static_cast<unsigned char>(c) <= 32;
        if (!bBlank && !bInWord) ++nWords;
        bInWord = !bBlank;
    }
    return nWords;
}

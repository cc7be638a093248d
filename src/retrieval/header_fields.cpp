#include "retrieval/header_fields.h"

#include "platform/text.h"

namespace {

using sv = std::string_view;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

sv Trimmed(sv text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls fnLine(value, bContinued) for each line of the field named name: its
// value, and for a folded line after it the continuation (bContinued).
template <typename Fn>
void ForEachLine(sv header, sv name, Fn fnLine) {
    bool bInField = false;                  // the line before was one of them
    std::size_t nLine = header.find('\n');  // past the status line
    while (nLine != sv::npos) {
        std::size_t nStart = nLine + 1;
        nLine = header.find('\n', nStart);
        sv line = header.substr(nStart, nLine == sv::npos ? sv::npos : nLine - nStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the header's end
        if (IsBlank(line.front())) {
            if (bInField) fnLine(Trimmed(line), true);
            continue;
        }
        bInField = line.size() > name.size() && line[name.size()] == ':' &&
                   EqualNoCase(line.substr(0, name.size()), name);
        if (bInField) fnLine(Trimmed(line.substr(name.size() + 1)), false);
    }
}

void AppendFolded(std::string* pstrValue, sv more) {
    if (more.empty()) return;
    if (!pstrValue->empty()) *pstrValue += ' ';
    pstrValue->append(more);
}

}  // namespace

bool FindHeaderField(std::string_view strHeader, std::string_view strName, std::string* pstrValue) {
    pstrValue->clear();
    bool bFound = false;
    ForEachLine(strHeader, strName, [&](sv value, bool bContinued) {
        if (bContinued) {
            AppendFolded(pstrValue, value);
            return;
        }
        if (bFound && !value.empty() && !pstrValue->empty()) *pstrValue += ", ";
        pstrValue->append(value);
        bFound = true;
    });
    return bFound;
}

std::vector<std::string> HeaderFieldLines(std::string_view strHeader, std::string_view strName) {
    std::vector<std::string> lines;
    ForEachLine(strHeader, strName, [&](sv value, bool bContinued) {
        if (bContinued)
            AppendFolded(&lines.back(), value);
        else
            lines.emplace_back(value);
    });
    return lines;
}

/*
 * Turns a netrc text into a list of entries in file order and looks hosts up in it. Load picks the
 * path for LoadFile, which opens the file, checks it, reads it whole and hands the text to Parse.
 * Parse draws words from CTokenizer and collects entries in a local list that replaces m_entries
 * only on success. Whichever of the three is called, the earlier entries are gone before new ones
 * can arrive, so a failed load leaves the list empty. Find compares in the form Parse stored:
 * lower case and without brackets.
 */
#include "retrieval/netrc.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "retrieval/base64.h"

namespace {

// Larger than any netrc file a person keeps; the rest is not read.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Lower(std::string str) {
    for (char& c : str)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return str;
}

// "[::1]" and "::1" are the same host.
std::string WithoutBrackets(const std::string& str) {
    if (str.size() >= 2 && str.front() == '[' && str.back() == ']')
        return str.substr(1, str.size() - 2);
    return str;
}

// 1..65535 in digits only; 0 for anything else.
int ReadPort(std::string_view str) {
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow an int before the
    // range test.
    if (str.empty() || str.size() > 5) return 0;
    int n = 0;
    for (char c : str) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 65535 ? n : 0;
}

// A machine name, with the port it may carry ("host:8080", "[::1]:8080").
// An address with colons of its own and no brackets has no port.
void SplitMachine(const std::string& strName, std::string* pstrHost, int* pnPort) {
    *pnPort = 0;
    *pstrHost = strName;
    if (!strName.empty() && strName[0] == '[') {
        const std::size_t nClose = strName.find(']');
        // With no closing bracket the whole text stays the host, with port 0.
        if (nClose == std::string::npos) return;
        *pstrHost = strName.substr(1, nClose - 1);
        std::string_view rest = std::string_view(strName).substr(nClose + 1);
        if (rest.size() > 1 && rest[0] == ':') *pnPort = ReadPort(rest.substr(1));
        // "[::1]" alone has an empty rest and keeps "::1". "[::1]:0" has a rest that gives no
        // port, so the whole text is put back as the name.
        if (*pnPort == 0 && !rest.empty()) *pstrHost = strName;  // not a port after all
        return;
    }
    const std::size_t nColon = strName.find(':');
    if (nColon == std::string::npos || strName.find(':', nColon + 1) != std::string::npos) return;
    const int nPort = ReadPort(std::string_view(strName).substr(nColon + 1));
    // "host:abc" is kept whole as a name, not cut down to "host", which would make the entry hold
    // for every port of that host.
    if (nPort == 0) return;
    *pstrHost = strName.substr(0, nColon);
    *pnPort = nPort;
}

// The tokens of a netrc text with the line each one starts on.
class CTokenizer {
  public:
    // The text is viewed and not copied, so it must outlive the tokenizer.
    explicit CTokenizer(std::string_view text) : m_text(text) {}

    // The next token: false at the end, or with *pbBadQuote set when a quoted
    // value is not closed on its line.
    bool Next(std::string* pstrToken, bool* pbQuoted, bool* pbBadQuote) {
        *pbBadQuote = false;
        while (m_nPos < m_text.size() && IsSeparator(m_text[m_nPos]))
            Advance();
        if (m_nPos >= m_text.size()) return false;
        // Taken after the separators are skipped, so it is the line of the token itself and not of
        // the end of the one before.
        m_nTokenLine = m_nLine;
        pstrToken->clear();
        *pbQuoted = m_text[m_nPos] == '"';
        if (!*pbQuoted) {
            // A quote that is not the first character is an ordinary one: ab"c is one token. The
            // separator that ends the word is left unread, which SkipLine relies on.
            while (m_nPos < m_text.size() && !IsSeparator(m_text[m_nPos])) {
                *pstrToken += m_text[m_nPos];
                Advance();
            }
            return true;
        }
        Advance();  // the opening quote
        while (m_nPos < m_text.size() && m_text[m_nPos] != '\n') {
            char c = m_text[m_nPos];
            Advance();
            // The token ends at the closing quote even when no separator follows, so "a"b is read
            // as two tokens, a and b.
            if (c == '"') return true;
            if (c == '\\' && m_nPos < m_text.size() && m_text[m_nPos] != '\n') {
                c = m_text[m_nPos];
                Advance();
                if (c == 'n') c = '\n';
                if (c == 'r') c = '\r';
                if (c == 't') c = '\t';
            }
            *pstrToken += c;
        }
        *pbBadQuote = true;
        return false;
    }

    // Past the end of the current line.
    void SkipLine() {
        // Starts from wherever the last token ended. After a lone "#" that is the line end itself,
        // so just that line is taken and the next one is still read.
        while (m_nPos < m_text.size() && m_text[m_nPos] != '\n')
            Advance();
        if (m_nPos < m_text.size()) Advance();
    }

    // A macro's body: the lines up to and with the next empty one.
    void SkipMacroBody() {
        while (m_nPos < m_text.size()) {
            const std::size_t nStart = m_nPos;
            SkipLine();
            // The view includes the line end, hence the comparison with "\n" and "\r\n". A line
            // holding only blanks is not empty and does not end the macro.
            std::string_view line = m_text.substr(nStart, m_nPos - nStart);
            if (line == "\n" || line == "\r\n" || line.empty()) return;
        }
    }

    int TokenLine() const { return m_nTokenLine; }
    int Line() const { return m_nLine; }

  private:
    // The position moves nowhere else, so the line count cannot fall out of step with it.
    void Advance() {
        if (m_text[m_nPos] == '\n') ++m_nLine;
        ++m_nPos;
    }

    std::string_view m_text;
    std::size_t m_nPos = 0;
    int m_nLine = 1;
    int m_nTokenLine = 1;
};

std::string Ignoring(const std::string& strShownName, const std::string& strWhy) {
    return "linkpeek: ignoring " + strShownName + ": " + strWhy;
}

std::string HomeDirectory() {
    const char* pszHome = std::getenv("HOME");
    // A HOME that is set but empty counts as not set, and the user database is asked instead.
    if (pszHome != nullptr && *pszHome != '\0') return pszHome;
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    char szBuffer[4096];
    // pw_dir points into szBuffer; the return copies it into a string before the buffer goes away.
    if (getpwuid_r(geteuid(), &pw, szBuffer, sizeof szBuffer, &pResult) == 0 && pResult)
        return pw.pw_dir;
    return {};
}

}  // namespace

std::string CNetrcLogin::CredentialText() const {
    return Base64Encode(strLogin + ":" + strPassword);
}

std::string CNetrc::DefaultPath() {
    // A NETRC that is set but empty gives an empty path, which Load takes as no file, without
    // falling back to the home directory.
    if (const char* pszNetrc = std::getenv("NETRC")) return pszNetrc;
    const std::string strHome = HomeDirectory();
    return strHome.empty() ? std::string() : strHome + "/.netrc";
}

bool CNetrc::Load(std::string* pstrWarning) {
    const char* pszNetrc = std::getenv("NETRC");
    const std::string strPath = DefaultPath();
    if (strPath.empty()) {
        m_entries.clear();
        pstrWarning->clear();
        return true;
    }
    // The warning shows a path from NETRC as it was given, but the default one in its short form.
    return LoadFile(strPath, pszNetrc != nullptr ? strPath : std::string("~/.netrc"), pstrWarning);
}

bool CNetrc::LoadFile(const std::string& strPath, const std::string& strShownName,
                      std::string* pstrWarning) {
    m_entries.clear();
    pstrWarning->clear();
    // Not blocking on a FIFO, not taking a terminal: only a regular file is read.
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file is the usual case and counts as success with no entries. Any other
        // failure to open is reported.
        if (errno == ENOENT) return true;
        *pstrWarning = Ignoring(strShownName, std::strerror(errno));
        return false;
    }
    struct stat st {};
    std::string strWhy;
    // The checks use the open descriptor and not the path, so they hold for the very file that is
    // read below even if the name is replaced meanwhile. The first check that fails gives the
    // reason.
    if (fstat(fd, &st) != 0)
        strWhy = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        strWhy = "it is not a regular file";
    else if (st.st_mode & S_IROTH)
        strWhy = "it is readable by others (chmod 600 it)";
    else if (st.st_mode & S_IRGRP)
        strWhy = "it is readable by its group (chmod 600 it)";
    else if (static_cast<std::size_t>(st.st_size) > kMaxFileSize)
        strWhy = "it is larger than 1 MB";
    std::string strText;
    // Does not run when a check above has failed, so every outcome passes through the one close
    // below.
    while (strWhy.empty()) {
        char szBuffer[8192];
        const ssize_t n = read(fd, szBuffer, sizeof szBuffer);
        // A signal interrupted the read before any data came; it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) strWhy = std::strerror(errno);
        if (n <= 0) break;
        strText.append(szBuffer, static_cast<std::size_t>(n));
        // Tested again because the file may have grown since fstat. At most one buffer is held
        // beyond the limit.
        if (strText.size() > kMaxFileSize) strWhy = "it is larger than 1 MB";
    }
    close(fd);
    if (!strWhy.empty()) {
        *pstrWarning = Ignoring(strShownName, strWhy);
        return false;
    }
    return Parse(strText, strShownName, pstrWarning);
}

bool CNetrc::Parse(std::string_view text, const std::string& strShownName,
                   std::string* pstrWarning) {
    m_entries.clear();
    pstrWarning->clear();
    std::vector<CEntry> entries;
    CTokenizer tokens(text);
    // Each message is built from the line number and fixed words or a recognised keyword, so that
    // no login or password can reach the warning.
    auto fail = [&](int nLine, const std::string& strWhy) {
        *pstrWarning = Ignoring(strShownName, "line " + std::to_string(nLine) + ": " + strWhy);
        return false;
    };

    std::string strToken;
    bool bQuoted = false;
    bool bBadQuote = false;
    while (tokens.Next(&strToken, &bQuoted, &bBadQuote)) {
        const int nLine = tokens.TokenLine();
        // An unquoted token has at least one character, so the index is valid; a quoted one may be
        // empty and is not looked at here.
        if (!bQuoted && strToken[0] == '#') {
            tokens.SkipLine();
            continue;
        }
        // A quoted word is never a keyword: it becomes the empty string and is refused below, so
        // "machine" in quotes is an error.
        const std::string strKeyword = bQuoted ? std::string() : Lower(strToken);
        if (strKeyword == "default") {
            // The default entry is kept although Find skips it: the login and password after it
            // need an entry of their own, or they would overwrite those of the machine before.
            entries.push_back(CEntry{});
            entries.back().bDefault = true;
            continue;
        }
        const bool bValueWord =
            strKeyword == "login" || strKeyword == "password" || strKeyword == "account";
        if (strKeyword != "machine" && strKeyword != "macdef" && !bValueWord)
            return fail(nLine,
                        "a word that is not machine, default, login, password, account or macdef");

        std::string strValue;
        // Whatever comes next is the value, even a keyword or a word with "#" in front: after
        // "password #1a" the password is "#1a".
        if (!tokens.Next(&strValue, &bQuoted, &bBadQuote)) {
            // The tokenizer stops before the line end, so this is the line with the open quote,
            // which may be below the keyword's line.
            if (bBadQuote) return fail(tokens.Line(), "a quoted value is not closed");
            return fail(nLine, strKeyword + (bValueWord ? " has no value" : " has no name"));
        }
        if (strKeyword == "machine") {
            CEntry entry;
            SplitMachine(strValue, &entry.strHost, &entry.nPort);
            entry.strHost = Lower(entry.strHost);
            entries.push_back(std::move(entry));
        } else if (strKeyword == "macdef") {
            // The macro's name has been read as the value; the rest of its line goes first, then
            // the body.
            tokens.SkipLine();
            tokens.SkipMacroBody();
        } else if (entries.empty()) {
            // By now the keyword is login, password or account, and each needs an entry to belong
            // to. An account's value gets no further than this chain.
            return fail(nLine, strKeyword + " before any machine");
        } else if (strKeyword == "login") {
            // A second login in the same entry replaces the first, and the same goes for the
            // password.
            entries.back().login.strLogin = std::move(strValue);
            entries.back().bHasLogin = true;
        } else if (strKeyword == "password") {
            entries.back().login.strPassword = std::move(strValue);
            entries.back().bHasPassword = true;
        }
    }
    // Next also returns false for an open quote where a keyword was expected. Without this test
    // such a file would pass as one that simply ended.
    if (bBadQuote) return fail(tokens.Line(), "a quoted value is not closed");
    m_entries = std::move(entries);
    return true;
}

std::optional<CNetrcLogin> CNetrc::Find(const std::string& strHost, int nPort) const {
    const std::string strWanted = Lower(WithoutBrackets(strHost));
    for (const CEntry& entry : m_entries) {
        if (entry.bDefault || entry.strHost != strWanted) continue;
        // Ports are compared only when both are known. For port 443, "machine h:8080" is passed
        // over and a later "machine h" is taken; for port 0 the first of the two is.
        if (entry.nPort != 0 && nPort != 0 && entry.nPort != nPort) continue;
        // The first match decides even when it is bare: later entries for the same host are not
        // tried.
        if (!entry.bHasLogin && !entry.bHasPassword) return std::nullopt;
        return entry.login;
    }
    return std::nullopt;
}

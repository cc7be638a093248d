// CNetrc: logins and passwords from ~/.netrc (or the file named by $NETRC),
// for challenges that the keyring cannot answer. Read as curl and wget read it:
//
//   # a comment: from a "#" where a keyword is expected to the end of the line
//   machine example.org login ann password "two words"
//   machine intranet:8080
//       login bob
//       password s3cret
//   macdef init
//   (a macro: its lines are skipped up to the next empty line)
//
//   default login anonymous password ann@example.org
//
// - Tokens are separated by blanks, tabs and line ends; keywords are compared
//   without regard to case. A value may be quoted ("..."), with \" \\ \n \r \t
//   inside; a quoted value ends on its own line.
// - machine NAME starts an entry; login, password and account belong to the
//   entry before them (account is read and not used). NAME may carry a port
//   ("host:8080", "[::1]:8080"): the entry then holds for that port only.
// - Lookup takes the first machine entry of the host, in file order, whatever
//   it holds. A default entry is read but never used: a run visits hundreds of
//   hosts, and any one of them could ask for it.
// - A file that group or others may read is ignored (its secrets are not
//   secret), and so is a malformed one, whole: the warning names the line and
//   the keyword, never a value. The file is never written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What an entry gives: either may be empty (an entry with neither gives nothing).
struct CNetrcLogin {
    std::string strLogin;
    std::string strPassword;

    // The credential text of Basic authentication: Base64 of "login:password".
    std::string CredentialText() const;
};

class CNetrc {
  public:
    // $NETRC when it is set (empty: no file at all), else ~/.netrc.
    static std::string DefaultPath();

    // Reads DefaultPath(). A missing file gives no entries and no warning.
    // False when the file is there and was ignored; *pstrWarning then holds
    // one line for standard error ("linkpeek: ignoring ~/.netrc: it is
    // readable by others (chmod 600 it)"). Earlier entries are dropped first.
    bool Load(std::string* pstrWarning);
    // The same for a given file; strShownName names it in the warning.
    bool LoadFile(const std::string& strPath, const std::string& strShownName,
                  std::string* pstrWarning);
    // The text of a netrc file. False with the warning when it is malformed
    // (no entries are kept then).
    bool Parse(std::string_view text, const std::string& strShownName, std::string* pstrWarning);

    // The entry for a host (a name or an address, IPv6 with or without
    // brackets) and its port (0: any entry of the host).
    std::optional<CNetrcLogin> Find(const std::string& strHost, int nPort = 0) const;
    bool IsEmpty() const { return m_entries.empty(); }

  private:
    struct CEntry {
        std::string strHost;  // lower case, without brackets; empty for default
        int nPort = 0;        // 0: any port
        bool bDefault = false;
        CNetrcLogin login;
        bool bHasLogin = false;
        bool bHasPassword = false;
    };

    std::vector<CEntry> m_entries;
};

// Settings file access with the old private-profile semantics: section and key
// names compared without regard to case, at most 259 characters of a value,
// defaults for what is missing. The file is kept as lines and edited in place,
// so comments, order and unknown keys survive; every write replaces the file
// atomically (temporary file + rename). A write that fails returns false and
// leaves its reason in WriteError (and the trace).
// Inside a batch (CBatch), writes edit the file's text in memory, reads see
// them, and the file is replaced once when the outermost batch ends, if
// anything was written: settings saved together cost one replacement. A write
// in a batch fails only when it is refused; EndBatch tells whether the file
// could be replaced.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CProfile {
  public:
    // The writes of its lifetime go to the file as one.
    class CBatch {
      public:
        explicit CBatch(CProfile& profile) : m_profile(profile) { m_profile.BeginBatch(); }
        ~CBatch() { m_profile.EndBatch(); }
        CBatch(const CBatch&) = delete;
        CBatch& operator=(const CBatch&) = delete;

      private:
        CProfile& m_profile;
    };

    CProfile();
    explicit CProfile(std::string strPath);
    ~CProfile();
    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    // $LINKPEEK_INI, else $XDG_CONFIG_HOME/linkpeek/linkpeek.ini, else
    // ~/.config/linkpeek/linkpeek.ini.
    static std::string DefaultPath();

    const std::string& GetPath() const { return m_strPath; }
    void SetPath(std::string strPath) { m_strPath = std::move(strPath); }

    // Blanks around the value are trimmed; at most 259 characters arrive.
    std::string GetString(const std::string& strSection, const std::string& strKey,
                          const std::string& strDefault = "") const;
    // The default only when the key is missing; otherwise read as atoi reads.
    int GetInt(const std::string& strSection, const std::string& strKey, int nDefault) const;
    // Creates file (and its directory), section and key as needed.
    bool WriteString(const std::string& strSection, const std::string& strKey,
                     const std::string& strValue);
    bool WriteInt(const std::string& strSection, const std::string& strKey, int nValue);
    // Key names of a section, as far as they fit in 260 characters
    // (each name plus its terminator, and a final terminator).
    std::vector<std::string> GetKeyNames(const std::string& strSection) const;

    void BeginBatch();
    // Writes what the batch changed (when the outermost one ends); false when
    // that write failed, or a write in it was refused because the file could
    // not be read.
    bool EndBatch();
    // Why the last write that failed did ("Read-only file system", "it cannot
    // be read (Permission denied)"); empty before any failed.
    const std::string& WriteError() const { return m_strWriteError; }

  private:
    struct CBatchText;
    bool Lookup(const std::string& strSection, const std::string& strKey,
                std::string* pValue) const;
    std::string m_strPath;
    std::unique_ptr<CBatchText> m_pBatch;
    std::string m_strWriteError;
};

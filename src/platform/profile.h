// Settings file access with the old private-profile semantics: section and key
// names compared without regard to case, at most 259 characters of a value,
// defaults for what is missing. The file is kept as lines and edited in place,
// so comments, order and unknown keys survive; every write replaces the file
// atomically (temporary file + rename). Failures go to the trace only.
#pragma once

#include <string>
#include <vector>

class CProfile {
  public:
    CProfile() = default;
    explicit CProfile(std::string strPath) : m_strPath(std::move(strPath)) {}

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

  private:
    std::string m_strPath;
};

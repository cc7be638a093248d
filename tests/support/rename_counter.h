// CRenameCounter: counts the files renamed into one directory from its
// construction on, as a replacement file's commit puts them there (inotify).
#pragma once

#include <string>

class CRenameCounter {
  public:
    explicit CRenameCounter(const std::string& strDir);
    ~CRenameCounter();
    CRenameCounter(const CRenameCounter&) = delete;
    CRenameCounter& operator=(const CRenameCounter&) = delete;

    // Renames so far.
    int Count();

  private:
    int m_fd = -1;
    int m_nRenames = 0;
};

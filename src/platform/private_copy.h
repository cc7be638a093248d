// CPrivateCopy: a copy of a file that another program keeps open and writes
// (a browser's database with its write-ahead log or rollback journal beside
// it), for reading it without touching it.
// - The originals are only read with plain reads: never locked, opened for
//   writing or given a file beside them. The copies go to a directory of
//   their own under $TMPDIR (or /tmp) that only this user may enter, and go
//   away with it, with whatever was made there while they were read.
// - Companions (suffixes of the file's name, "-wal") that are not there are
//   not copied. The file itself must be a regular file.
// - When a file changed while the set was copied (its size, modification
//   time or inode, or a companion came or went), the set is copied again, up
//   to three times in all, so that a database and its log fit together; the
//   last copy stands.
// - A set larger than nMaxBytes in all is refused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

class CPrivateCopy {
  public:
    CPrivateCopy() = default;
    ~CPrivateCopy();
    CPrivateCopy(const CPrivateCopy&) = delete;
    CPrivateCopy& operator=(const CPrivateCopy&) = delete;

    // False with a message (for "it cannot be read: ...") when no copy was made.
    bool Make(const std::string& strFile, std::initializer_list<const char*> companions,
              std::uint64_t nMaxBytes, std::string* pstrError);
    // The copy of the file; its companions' copies beside it, under their
    // suffixes. Empty before Make.
    const std::string& Path() const { return m_strCopy; }
    // Removes the copies and their directory.
    void Remove();

  private:
    std::string m_strDir;
    std::string m_strCopy;
};

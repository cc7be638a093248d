// The corrected anchor file: a copy of the anchor file in which the HREF of
// every link that moved permanently holds its final address, and every other
// byte is as it was (attribute order, quoting, entities elsewhere, line ends,
// icon data).
// - The caller gives the ranges: where each HREF value lies in the file as the
//   tokenizer found it while the run read the file ([start, end), between the
//   quotes of a quoted value), with the new address. Ranges must not overlap;
//   their order does not matter.
// - The new address is written so that it reads back as the same address,
//   since HREFs are read with their character references decoded: between
//   double quotes " is &quot;, between single quotes ' is &#39;, and & is &amp;
//   in both; an unquoted value gets double quotes around the new one.
// - The file must still be the one the run read. The caller takes its stamp
//   before the run reads it (ReadFileStamp); when the file's stamp is no
//   longer the same (another file under the name, another size or
//   modification time), nothing is written, since the ranges may no longer be
//   its HREFs. Each range is also checked to stand where a value can stand.
// - The copy never goes over the anchor file itself, under any name or link.
// - The copy is written to a temporary file and renamed over strOut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One HREF value to replace: the bytes [nStart, nEnd) of the anchor file.
struct CCorrection {
    std::int64_t nStart = -1;
    std::int64_t nEnd = -1;
    std::string strNewURL;
};

// What tells one version of a file from another.
struct CFileStamp {
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    std::int64_t nSize = -1;
    std::int64_t nModifiedSec = 0;
    std::int64_t nModifiedNsec = 0;
    bool operator==(const CFileStamp&) const = default;
};

// The stamp of the file strFile names (symbolic links followed); false when
// there is no such file.
bool ReadFileStamp(const std::string& strFile, CFileStamp* pStamp);

// Writes the corrected copy of strAnchorFile, whose stamp the run took before
// reading it, to strOut. False with a message for the user in *pstrError when
// nothing was written.
bool WriteCorrectedAnchorFile(const std::string& strAnchorFile, const CFileStamp& stamp,
                              const std::vector<CCorrection>& corrections,
                              const std::string& strOut, std::string* pstrError);

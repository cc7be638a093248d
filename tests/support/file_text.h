// Files for tests that read back what the program wrote: a file's whole text,
// and a fresh directory of the test's own.
#pragma once

#include <filesystem>
#include <string>

// The whole text of a file, byte for byte; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& path);

// An empty directory <temp>/<strName>_<pid>, made anew (anything left there
// by an earlier run is removed).
std::filesystem::path MakeFreshDir(const std::string& strName);

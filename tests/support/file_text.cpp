/*
 * Reads files back unaltered and makes directories that separate test processes do not share.
 */
#include "support/file_text.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that did not open gives an iterator already equal to the end one, hence the empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path MakeFreshDir(const std::string& strName) {
    // The process id keeps test programs running side by side from removing each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / (strName + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

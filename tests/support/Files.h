#pragma once
// Reading what a test wrote to disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pondrake::test {

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The names in a folder, sorted.
template <typename String = std::string>
std::vector<String> NamesIn(const std::filesystem::path& folder) {
    std::vector<String> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().template string<typename String::value_type>());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pondrake::test

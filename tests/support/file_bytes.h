// Whole files read and written as bytes.
#pragma once

#include <filesystem>
#include <vector>

// Throws std::runtime_error when the file cannot be written whole.
void write_bytes(const std::filesystem::path& path,
                 const std::vector<unsigned char>& bytes);
// Empty when the file cannot be read.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

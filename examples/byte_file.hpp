// Writing bytes to a file, for the examples (they read files through quv_package::FileBuffer).
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

inline bool write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

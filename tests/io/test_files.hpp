// Files for the reader tests: a scratch folder removed afterwards, a file's bytes, and a file
// written compressed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vessa_io/compression.hpp"

namespace vessa_io {

// A scratch folder of its own, removed afterwards; `name` keeps the folders of test programs
// that run side by side apart.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { std::filesystem::remove_all(path_); }

  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes `text` to `path`, compressed as `compression` says.
inline void write_compressed(const std::string& path, const std::string& text,
                             Compression compression) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::FILE* stream = compressing_stream(file, compression);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
  if (stream != file) {
    EXPECT_EQ(std::fclose(stream), 0);
  }
  EXPECT_EQ(std::fclose(file), 0);
}

}  // namespace vessa_io

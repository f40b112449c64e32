#include "output.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vessa_cli {

namespace {

[[nodiscard]] std::string failure(std::string_view what, std::string_view path) {
  return fmt::format("cannot {} {}: {}", what, path, std::strerror(errno));
}

// The permissions for the file at `path`: those of the file it replaces, or read and write for
// everyone that the process's umask allows.
[[nodiscard]] mode_t file_mode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return status.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::variant<Output, std::string> open_output(const std::string& path) {
  Output output;
  if (path.empty() || path == "-") {
    output.stream = stdout;
    return output;
  }
  output.path = path;
  // Beside the target, so that the final rename stays within one file system and is atomic.
  std::string pattern = path + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return failure("create a temporary file for", path);
  output.temporary = pattern;
  output.stream = ::fdopen(descriptor, "wb");
  if (output.stream == nullptr) {
    std::string message = failure("open a temporary file for", path);
    ::close(descriptor);
    ::unlink(output.temporary.c_str());
    return message;
  }
  return output;
}

bool write_text(Output& output, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), output.stream) == text.size();
}

std::optional<std::string> commit_output(Output& output) {
  if (output.path.empty()) {
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0) {
      return failure("write", "standard output");
    }
    return std::nullopt;
  }
  std::optional<std::string> error;
  // On the disk before the rename, so that a crash leaves the old file or the whole new one.
  if (std::fflush(output.stream) != 0 || std::ferror(output.stream) != 0 ||
      ::fsync(::fileno(output.stream)) != 0) {
    error = failure("write", output.temporary);
  } else if (::fchmod(::fileno(output.stream), file_mode(output.path)) != 0) {
    error = failure("set the permissions of", output.temporary);
  }
  if (std::fclose(output.stream) != 0 && !error) error = failure("write", output.temporary);
  output.stream = nullptr;
  if (!error && std::rename(output.temporary.c_str(), output.path.c_str()) != 0) {
    error = failure("replace", output.path);
  }
  if (error) ::unlink(output.temporary.c_str());
  return error;
}

void discard_output(Output& output) {
  if (output.path.empty() || output.stream == nullptr) return;
  std::fclose(output.stream);
  output.stream = nullptr;
  ::unlink(output.temporary.c_str());
}

}  // namespace vessa_cli

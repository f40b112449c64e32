// Pooling of many reports or partials into one calibration, each report counted once.
#include "pooling.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "command_line.hpp"
#include "table_format.hpp"

namespace vessa_cli {
namespace {

// The same report file given twice would count its samples twice.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat status {};
  const int result = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
  if (result != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}
}  // namespace

std::vector<std::string> distinct_files(std::string_view command,
                                        const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const auto& path : paths) {
    if (const auto identity = identity_of(path)) {
      const auto earlier = std::ranges::find(seen, *identity, &decltype(seen)::value_type::first);
      if (earlier != seen.end()) {
        const auto named = [](const std::string& name) {
          return name == "-" ? std::string("standard input") : name;
        };
        warn(path == earlier->second
                 ? fmt::format("{}: {} is named twice; it is read once", command, named(path))
                 : fmt::format("{}: {} is the same file as {}; it is read once", command,
                               named(path), named(earlier->second)));
        continue;
      }
      seen.emplace_back(*identity, path);
    }
    distinct.push_back(path);
  }
  return distinct;
}

// The library's message for reports at different clocks, followed by each clock with the first
// file at it.
std::string clock_mismatch(std::span<const ClockSeen> seen) {
  struct Clock {
    std::uint64_t hz = 0;
    std::string_view first;
    std::size_t more = 0;
  };
  std::vector<Clock> clocks;
  for (const auto& file : seen) {
    auto found = std::ranges::find(clocks, file.hz, &Clock::hz);
    if (found == clocks.end()) {
      clocks.push_back({file.hz, file.name, 0});
    } else {
      ++found->more;
    }
  }
  std::string out(vessa_profile::message(vessa_profile::CalibrationError::ClockMismatch));
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    out += i == 0 ? ": " : ", ";
    out += clocks[i].first;
    if (clocks[i].more > 0) out += fmt::format(" (and {} more)", clocks[i].more);
    out += fmt::format(" at {} Hz", grouped(clocks[i].hz));
  }
  return out;
}

}  // namespace vessa_cli

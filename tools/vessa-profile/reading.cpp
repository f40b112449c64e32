#include "reading.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "table_format.hpp"
#include "vessa_io/calibration_reader.hpp"
#include "vessa_io/partial_file.hpp"
#include "vessa_io/report_reader.hpp"
#include "vessa_io/text.hpp"
#include "vessa_io_private/memory.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int exit_usage = 2;
// A read shows progress once it has taken this long, and redraws it this often.
constexpr auto progress_delay = std::chrono::seconds(1);
constexpr auto progress_interval = std::chrono::milliseconds(200);

// A number of bytes in MiB or GiB, for people.
[[nodiscard]] std::string size_text(std::uint64_t bytes) {
  const auto amount = static_cast<double>(bytes);
  if (bytes >= (std::uint64_t{10} << 30U)) return fmt::format("{:.1f} GiB", amount / 0x1p30);
  return fmt::format("{:.0f} MiB", amount / 0x1p20);
}

// Progress of a read on standard error: a bar, the bytes read, the rate and the time left, redrawn
// in place; nothing unless standard error is a terminal and the read has taken a while.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::string_view name)
      : name_(vessa_io::safe_text(name)),
        start_(Clock::now()),
        terminal_(::isatty(STDERR_FILENO) != 0) {}
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  ~ProgressDisplay() {
    // The line is wiped, so that what follows starts on a clean one.
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }

  void update(std::uint64_t read, std::uint64_t total) {
    if (!terminal_) return;
    const auto now = Clock::now();
    if (now - start_ < progress_delay || now - last_ < progress_interval) return;
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = static_cast<double>(read) / seconds;
    std::string line = fmt::format("reading {}: {}", name_, size_text(read));
    if (total > read && rate > 0) {
      constexpr int bar_width = 24;
      const auto filled =
          static_cast<int>(bar_width * static_cast<double>(read) / static_cast<double>(total));
      line = fmt::format("[{:#<{}}{:.<{}}] {} of {}, {}/s, {:.0f} s left", "", filled, "",
                         bar_width - filled, line, size_text(total),
                         size_text(static_cast<std::uint64_t>(rate)),
                         static_cast<double>(total - read) / rate);
    } else {
      line += fmt::format(", {}/s", size_text(static_cast<std::uint64_t>(rate)));
    }
    fmt::print(stderr, "\r\x1b[K{}", line);
    std::fflush(stderr);
  }

 private:
  std::string name_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool terminal_ = false;
  bool shown_ = false;
};

}  // namespace

void keep_until_exit(vessa_package::ProfileReport&& report) {
  // Never freed, and reachable to the end from here, so leak checkers do not count it as lost.
  static auto* const kept = new std::vector<vessa_package::ProfileReport>();  // NOLINT
  kept->push_back(std::move(report));
}

namespace {

// How the tool reads any file: with the memory limit and the progress display, when there is
// one.
[[nodiscard]] vessa_io::ReadOptions read_options(const ReadingFlags& flags,
                                                 ProgressDisplay* progress) {
  vessa_io::ReadOptions options;
  options.strict = flags.strict;
  options.memory_limit = vessa_io::default_memory_limit();
  if (progress != nullptr) {
    options.progress = [progress](std::uint64_t read, std::uint64_t total) {
      progress->update(read, total);
    };
  }
  return options;
}

void warn_unknown(const std::string& name, const std::vector<vessa_io::UnknownMember>& members) {
  const std::size_t listed = std::min(members.size(), vessa_io::unknown_members_listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& member = members[i];
    fmt::print(stderr,
               "vessa-profile: warning: {}: unknown member {} ignored, {} (first at {}); "
               "--strict refuses it\n",
               vessa_io::safe_text(name), vessa_io::quoted(member.name),
               counted(member.count, "time", "times"), vessa_io::safe_text(member.first_path));
  }
  if (listed < members.size()) {
    fmt::print(stderr, "vessa-profile: warning: {}: and {} more unknown members ignored\n", name,
               grouped(members.size() - listed));
  }
}

// The exit status of a file that could not be read, after saying why.
[[nodiscard]] int refuse(const vessa_io::ReadError& error) {
  fmt::print(stderr, "vessa-profile: {}\n", vessa_io::describe(error));
  return exit_usage;
}

}  // namespace

namespace {

[[nodiscard]] SilentRead silent_read(const std::string& path,
                                     const vessa_io::ReadOptions& options) {
  SilentRead result{vessa_io::message_name(path), vessa_io::ReadError{}, {}};
  auto read = vessa_io::read_report_file(path, options);
  if (auto* error = std::get_if<vessa_io::ReadError>(&read)) {
    result.report = std::move(*error);
  } else {
    auto& report = std::get<vessa_io::ReadReport>(read);
    result.report = std::move(report.report);
    result.unknown_members = std::move(report.unknown_members);
  }
  return result;
}

}  // namespace

SilentRead read_report_silently(const std::string& path, const ReadingFlags& flags) {
  return silent_read(path, read_options(flags, nullptr));
}

std::variant<vessa_package::ProfileReport, int> speak(SilentRead&& read) {
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read.report)) return refuse(*error);
  warn_unknown(read.name, read.unknown_members);
  return std::move(std::get<vessa_package::ProfileReport>(read.report));
}

std::variant<vessa_package::ProfileReport, int> read_report(const std::string& path,
                                                            const ReadingFlags& flags) {
  ProgressDisplay progress(vessa_io::message_name(path));
  return speak(silent_read(path, read_options(flags, &progress)));
}

std::variant<vessa_profile::PartialCalibration, int> read_partial(const std::string& path) {
  auto read = vessa_io::read_partial_file(path, read_options({}, nullptr));
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) return refuse(*error);
  return std::move(std::get<vessa_profile::PartialCalibration>(read));
}

std::variant<Document, int> read_document(const std::string& path, const ReadingFlags& flags) {
  const std::string name = vessa_io::message_name(path);
  ProgressDisplay progress(name);
  auto read = vessa_io::read_document_file(path, read_options(flags, &progress));
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) return refuse(*error);
  if (auto* report = std::get_if<vessa_io::ReadReport>(&read)) {
    warn_unknown(name, report->unknown_members);
    return Document(std::move(report->report));
  }
  auto& database = std::get<vessa_io::ReadCalibration>(read);
  warn_unknown(name, database.unknown_members);
  return Document(std::move(database.database));
}

}  // namespace vessa_cli

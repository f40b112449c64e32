// Pooling of many reports or partials into one calibration, each report counted once.
#include "pooling.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "child_process.hpp"
#include "command_line.hpp"
#include "merge_tree.hpp"
#include "table_format.hpp"
#include "vessa_io/partial_file.hpp"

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

DistinctFiles distinct_files(std::string_view command, const std::vector<std::string>& paths) {
  DistinctFiles distinct;
  std::vector<std::pair<FileIdentity, std::string>> seen;
  for (const auto& path : paths) {
    if (const auto identity = identity_of(path)) {
      const auto earlier = std::ranges::find(seen, *identity, &decltype(seen)::value_type::first);
      if (earlier != seen.end()) {
        const auto named = [](const std::string& name) {
          return name == "-" ? std::string("standard input") : name;
        };
        distinct.warnings.push_back(
            path == earlier->second
                ? fmt::format("{}: {} is named twice; it is read once", command, named(path))
                : fmt::format("{}: {} is the same file as {}; it is read once", command,
                              named(path), named(earlier->second)));
        continue;
      }
      seen.emplace_back(*identity, path);
    }
    distinct.paths.push_back(path);
  }
  return distinct;
}

Admitted admit(PoolLedger& ledger, std::string_view name, std::uint64_t clock_hz,
               std::span<const vessa_profile::ReportDigest> reports) {
  // The first file admitted is always pooled, so its clock is the pool's.
  if (!ledger.clocks.empty() && ledger.clocks.front().hz != clock_hz) ledger.clocks_differ = true;
  ledger.clocks.push_back({std::string(name), clock_hz});
  if (ledger.clocks_differ) return {Admission::ClocksDiffer, {}};
  std::size_t known = 0;
  std::optional<std::size_t> earlier;
  for (const auto& digest : reports) {
    const auto found = ledger.pooled.find(digest);
    if (found == ledger.pooled.end()) continue;
    ++known;
    if (!earlier) earlier = found->second;
  }
  if (earlier) {
    if (known < reports.size()) return {Admission::Overlapping, {}};
    return {Admission::Repeated, ledger.pooled_files[*earlier]};
  }
  ledger.pooled_files.emplace_back(name);
  for (const auto& digest : reports) ledger.pooled.emplace(digest, ledger.pooled_files.size() - 1);
  return {Admission::Pool, {}};
}

std::string clock_mismatch(const PoolLedger& ledger) {
  const auto& seen = ledger.clocks;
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

namespace {

// The partial that calibrate builds a report at a time, in command-line order.
struct Pooling {
  MergeTree pooled;
  // The partial of the last report pooled, not yet in `pooled`: calibrate merges it while the
  // next report is reduced, on a core that would otherwise wait.
  vessa_profile::PartialCalibration unmerged;
  // The clock and digest of every report read.
  PoolLedger ledger;
  // The warnings said so far, when they are kept rather than said on standard error.
  std::optional<std::vector<std::string>> kept_warnings;
};

// Merges the partial of the last report pooled into the pool; pool_report checked its clock and
// digest.
void merge_unmerged(Pooling& pooling) {
  pooling.pooled.add(std::move(pooling.unmerged));
  pooling.unmerged = {};
}

// A report reduced to what pooling needs, its model freed: its clock, its digest and the partial
// of it alone.
struct ReducedReport {
  std::uint64_t clock_hz = 0;
  vessa_profile::ReportDigest digest;
  vessa_profile::PartialCalibration partial;
};

// Reduces the report and frees its model, giving the memory back at once, so that the next model
// takes its place; the model of a command's only report is kept until exit, which frees it for
// nothing. The digest is taken on this thread while a second one makes the report's partial and
// then merges `pooling`'s unmerged partial, if given: reading a report keeps every core busy, and
// these steps alone would leave one idle. A merge holds one key's counts twice at most.
[[nodiscard]] ReducedReport reduce(vessa_package::ProfileReport&& report, bool only,
                                   Pooling* pooling) {
  // Below this many samples a second thread costs more than it saves, and the steps run in turn.
  constexpr std::size_t samples_worth_a_thread = 100'000;
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  const auto launch =
      samples >= samples_worth_a_thread ? std::launch::async : std::launch::deferred;
  ReducedReport reduced{report.clock_hz, {}, {}};
  auto partial_made = std::async(launch, [&] {
    // A fresh partial refuses nothing, and records the one digest given, set below.
    static_cast<void>(vessa_profile::add_report(reduced.partial, report, {}));
    if (pooling != nullptr) merge_unmerged(*pooling);
  });
  reduced.digest = vessa_profile::report_digest(report);
  partial_made.get();
  reduced.partial.reports = {reduced.digest};
  if (only) {
    keep_until_exit(std::move(report));
  } else {
    report = {};
    return_freed_memory();
  }
  return reduced;
}

// Pools the report read from `path`, unless its content was pooled before under another name
// (warned about) or the clocks differ. Its partial is left unmerged until the next report's.
void pool_report(Pooling& pooling, const std::string& path, ReducedReport&& report) {
  const std::string name = message_name(path);
  const auto admitted = admit(pooling.ledger, name, report.clock_hz, std::span(&report.digest, 1));
  if (admitted.admission == Admission::Repeated) {
    auto warning = fmt::format("calibrate: {} has the same content as {}; it is counted once", name,
                               admitted.earlier);
    if (pooling.kept_warnings) {
      pooling.kept_warnings->push_back(std::move(warning));
    } else {
      warn(warning);
    }
  }
  if (admitted.admission != Admission::Pool) return;
  merge_unmerged(pooling);
  pooling.unmerged = std::move(report.partial);
}

// Starts this tool in a child process to read the report at `path` and write the partial of it
// alone, which holds its clock and digest, to standard output: `calibrate --partial` on the one
// report. A report that cannot be read says why itself. nullopt when no child can be started.
[[nodiscard]] std::optional<Child> start_reducing(const std::string& path,
                                                  const PoolingOptions& options) {
  std::vector<std::string> arguments{"vessa-profile", "calibrate", "--partial", "-o", "-"};
  if (options.reading.strict) arguments.emplace_back("--strict");
  arguments.insert(arguments.end(), {"--", path});
  return start_program(options.child_program, arguments);
}

// The report that the child reading `path` reduced, or how the child failed.
[[nodiscard]] std::variant<ReducedReport, PoolFailure> reduced_by_child(const std::string& path,
                                                                        Child child) {
  const std::string name = message_name(path);
  const ChildEnd end = wait_child(child);
  if (end.signal != 0) {
    return PoolFailure{exit_failure, fmt::format("calibrate: reading {} ended with signal {} ({})",
                                                 name, end.signal, ::strsignal(end.signal))};
  }
  if (end.status != 0) return PoolFailure{end.status, {}};
  auto read = vessa_io::parse_partial(name, end.output);
  auto* partial = std::get_if<vessa_profile::PartialCalibration>(&read);
  if (partial == nullptr || !partial->clock_hz || partial->reports.size() != 1) {
    return PoolFailure{exit_failure,
                       fmt::format("calibrate: reading {} gave back no calibration", name)};
  }
  ReducedReport reduced{*partial->clock_hz, partial->reports.front(), {}};
  reduced.partial = std::move(*partial);
  return reduced;
}

// Whether the report at `path` is read in a child process: a file of at least `child_bytes`.
[[nodiscard]] bool worth_a_child(const std::string& path, std::uintmax_t child_bytes) {
  if (path == "-") return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size >= child_bytes;
}

// Reads the reports one at a time in order and pools each. A command's only report, and small
// ones, are read in this process; with more, each large one is read by this tool started again
// in a child process, whose memory the system takes back whole when it ends, while this one
// merges the partial of the report before. The child shares no memory with this process, so the
// merges cost what they would with no child. Where no child can be started, the report is read here
// and its model freed before the next. Status 0, or how the first report that cannot be read
// failed.
[[nodiscard]] PoolFailure pool_in_order(std::span<const std::string> paths,
                                        const PoolingOptions& options, Pooling& pooling) {
  for (const auto& path : paths) {
    std::optional<Child> child;
    if (paths.size() > 1 && worth_a_child(path, options.child_bytes)) {
      child = start_reducing(path, options);
    }
    if (!child) {
      auto read = read_report(path, options.reading);
      if (const int* status = std::get_if<int>(&read)) return {*status, {}};
      pool_report(pooling, path,
                  reduce(std::get<vessa_package::ProfileReport>(std::move(read)), paths.size() == 1,
                         &pooling));
      continue;
    }
    merge_unmerged(pooling);
    // What the merge freed goes back before the child's model peaks.
    return_freed_memory();
    auto reduced = reduced_by_child(path, *child);
    if (auto* failure = std::get_if<PoolFailure>(&reduced)) return std::move(*failure);
    pool_report(pooling, path, std::get<ReducedReport>(std::move(reduced)));
  }
  return {};
}

// As pool_in_order, with `jobs` reports read and reduced at once on threads of their own. A
// reduced report waits for those before it, so that reports are pooled, warned about and refused
// in command-line order exactly as with one job; at most `jobs` models are held at once.
[[nodiscard]] int pool_side_by_side(std::span<const std::string> paths,
                                    const PoolingOptions& options, Pooling& pooling) {
  std::mutex mutex;
  std::condition_variable turn_changed;
  // The index of the next report to pool; every index before it is pooled.
  std::size_t turn = 0;
  std::size_t next = 0;
  int status = 0;
  bool stop = false;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      while (true) {
        std::size_t index = 0;
        {
          const std::lock_guard lock(mutex);
          if (stop || next == paths.size()) return;
          index = next++;
        }
        auto read = read_report_silently(paths[index], options.reading);
        std::optional<ReducedReport> reduced;
        if (auto* report = std::get_if<vessa_package::ProfileReport>(&read.report)) {
          reduced = reduce(std::move(*report), false, nullptr);
        }
        std::unique_lock lock(mutex);
        turn_changed.wait(lock, [&] { return turn == index || stop; });
        if (stop) return;
        // The warnings, or why the report cannot be read; its model is gone already.
        const auto spoken = speak(std::move(read));
        if (const int* refused = std::get_if<int>(&spoken)) {
          status = *refused;
          stop = true;
          turn_changed.notify_all();
          return;
        }
        pool_report(pooling, paths[index], *std::move(reduced));
        ++turn;
        turn_changed.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      turn_changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < std::min(options.jobs, paths.size()); ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace

PooledReports pool_reports(std::span<const std::string> paths, const PoolingOptions& options) {
  Pooling pooling;
  if (options.keep_warnings) pooling.kept_warnings.emplace();
  PooledReports pooled;
  if (options.jobs > 1) {
    pooled.failure.status = pool_side_by_side(paths, options, pooling);
  } else {
    pooled.failure = pool_in_order(paths, options, pooling);
  }
  pooled.ledger = std::move(pooling.ledger);
  if (pooling.kept_warnings) pooled.warnings = std::move(*pooling.kept_warnings);
  if (pooled.failure.status == 0 && !pooled.ledger.clocks_differ) {
    merge_unmerged(pooling);
    pooled.partial = pooling.pooled.take();
  }
  return pooled;
}

}  // namespace vessa_cli

// The calibrate command: pools the compute samples of reports into a calibration database or a
// partial calibration.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "command_line.hpp"
#include "merge_tree.hpp"
#include "pooling.hpp"
#include "vessa_io/partial_file.hpp"

namespace vessa_cli {
namespace {

// The partial that calibrate builds a report at a time, in command-line order.
struct Pooling {
  MergeTree pooled;
  // The partial of the last report pooled, not yet in `pooled`: calibrate merges it while the
  // next report is reduced, on a core that would otherwise wait.
  vessa_profile::PartialCalibration unmerged;
  // The name of the file each report added came from, by digest, to name it when its content
  // comes again.
  std::vector<std::pair<vessa_profile::ReportDigest, std::string>> added;
  // The clock of every report read; once two differ, the rest are read only for their clocks.
  std::vector<ClockSeen> clocks;
  bool clocks_differ = false;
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
  const std::string name = display_name(path);
  // The first report read is always pooled, so its clock is the pool's.
  if (!pooling.clocks.empty() && pooling.clocks.front().hz != report.clock_hz) {
    pooling.clocks_differ = true;
  }
  pooling.clocks.push_back({name, report.clock_hz});
  if (pooling.clocks_differ) return;
  const auto earlier =
      std::ranges::find(pooling.added, report.digest, &decltype(pooling.added)::value_type::first);
  if (earlier != pooling.added.end()) {
    warn(fmt::format("calibrate: {} has the same content as {}; it is counted once", name,
                     earlier->second));
    return;
  }
  merge_unmerged(pooling);
  pooling.unmerged = std::move(report.partial);
  pooling.added.emplace_back(report.digest, name);
}

// Starts this tool in a child process to read the report at `path` and write the partial of it
// alone, which holds its clock and digest, to standard output: `calibrate --partial` on the one
// report. A report that cannot be read says why itself. nullopt when no child can be started.
[[nodiscard]] std::optional<Child> start_reducing(const std::string& path,
                                                  const ReadingFlags& reading) {
  std::vector<std::string> arguments{"vessa-profile", "calibrate", "--partial", "-o", "-"};
  if (reading.strict) arguments.emplace_back("--strict");
  arguments.insert(arguments.end(), {"--", path});
  return start_program("/proc/self/exe", arguments);
}

// The report that the child reading `path` reduced, or the exit status it ended with.
[[nodiscard]] std::variant<ReducedReport, int> reduced_by_child(const std::string& path,
                                                                Child child) {
  const std::string name = display_name(path);
  const ChildEnd end = wait_child(child);
  if (end.signal != 0) {
    return complain(exit_failure, fmt::format("calibrate: reading {} ended with signal {} ({})",
                                              name, end.signal, ::strsignal(end.signal)));
  }
  if (end.status != 0) return end.status;
  auto read = vessa_io::parse_partial(name, end.output);
  auto* partial = std::get_if<vessa_profile::PartialCalibration>(&read);
  if (partial == nullptr || !partial->clock_hz || partial->reports.size() != 1) {
    return complain(exit_failure,
                    fmt::format("calibrate: reading {} gave back no calibration", name));
  }
  ReducedReport reduced{*partial->clock_hz, partial->reports.front(), {}};
  reduced.partial = std::move(*partial);
  return reduced;
}

// Whether the report at `path` is large enough to be read in a child process: starting the tool
// again and handing back the partial costs about ten milliseconds, a little less than freeing
// the model of a 64 MiB file costs. VESSA_PROFILE_CHILD_BYTES sets another size, as the tests do.
[[nodiscard]] bool worth_a_child(const std::string& path) {
  if (path == "-") return false;
  std::uintmax_t bytes_worth_a_child = std::uintmax_t{64} << 20U;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread runs while calibrate reads in turn.
  if (const char* set = std::getenv("VESSA_PROFILE_CHILD_BYTES")) {
    const std::string_view text(set);
    std::uintmax_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error == std::errc() && end == text.data() + text.size()) bytes_worth_a_child = bytes;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size >= bytes_worth_a_child;
}

// Reads the reports one at a time in order and pools each. A command's only report, and small
// ones, are read in this process; with more, each large one is read by this tool started again
// in a child process, whose memory the system takes back whole when it ends, while this one
// merges the partial of the report before. The child shares no memory with this process, so the
// merges cost what they would with no child. Where no child can be started, the report is read here
// and its model freed before the next. 0, or the exit status of the first report that cannot be
// read.
int pool_in_order(const std::vector<std::string>& paths, const ReadingFlags& reading,
                  Pooling& pooling) {
  for (const auto& path : paths) {
    std::optional<Child> child;
    if (paths.size() > 1 && worth_a_child(path)) {
      child = start_reducing(path, reading);
    }
    if (!child) {
      auto read = read_report(path, reading);
      if (const int* status = std::get_if<int>(&read)) return *status;
      pool_report(pooling, path,
                  reduce(std::get<vessa_package::ProfileReport>(std::move(read)), paths.size() == 1,
                         &pooling));
      continue;
    }
    merge_unmerged(pooling);
    // What the merge freed goes back before the child's model peaks.
    return_freed_memory();
    auto reduced = reduced_by_child(path, *child);
    if (const int* status = std::get_if<int>(&reduced)) return *status;
    pool_report(pooling, path, std::get<ReducedReport>(std::move(reduced)));
  }
  return 0;
}

// As pool_in_order, with `jobs` reports read and reduced at once on threads of their own. A
// reduced report waits for those before it, so that reports are pooled, warned about and refused
// in command-line order exactly as with one job; at most `jobs` models are held at once.
int pool_side_by_side(const std::vector<std::string>& paths, const ReadingFlags& reading,
                      std::size_t jobs, Pooling& pooling) {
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
        auto read = read_report_silently(paths[index], reading);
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
  for (std::size_t i = 1; i < std::min(jobs, paths.size()); ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return status;
}

struct CalibrateCommand {
  std::vector<std::string> reports;
  ReadingFlags reading;
  std::uint64_t jobs = 1;
  PoolOutput output;
};

void add_options(CLI::App& sub, CalibrateCommand& command) {
  sub.add_option("REPORT", command.reports,
                 "Report files (JSON); - reads standard input. A file named twice, under any "
                 "name, is read once, and a report whose content came before is counted once, "
                 "with a warning");
  add_pool_output_options(sub, command.output);
  sub.add_option("-j,--jobs", command.jobs,
                 "Read this many reports at once, each on threads of its own (default 1: one at "
                 "a time, each read on every processor); memory grows with each")
      ->type_name("N")
      ->transform(unsigned_decimal(1024, 1));
  add_reading_options(sub, command.reading);
  sub.footer(
      "Reports are read one at a time: memory holds one report's model and the counts pooled\n"
      "so far (4 bytes a compute sample), whatever the number of files. --partial writes those\n"
      "counts; 'vessa-profile merge' pools such partials into the database.\n\n"
      "Examples:\n"
      "  vessa-profile calibrate --target vessa21 --build-id 2024-06-01 run1.json run2.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id nightly -o calibration.json "
      "runs/*.json\n"
      "  vessa-profile calibrate --target vessa21 --build-id test --format table "
      "examples/report.json\n"
      "  vessa-profile calibrate --partial -o day1.vcal runs/day1/*.json");
}

int run_calibrate(const CLI::App& sub, const CalibrateCommand& command) {
  if (const auto misuse = pool_output_misuse(sub, command.output)) {
    return complain(exit_usage, "calibrate: " + *misuse);
  }
  const auto paths = distinct_files("calibrate", command.reports);
  auto opened = open_output(command.output.output, paths);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);

  Pooling pooling;
  const int status = command.jobs > 1
                         ? pool_side_by_side(paths, command.reading,
                                             static_cast<std::size_t>(command.jobs), pooling)
                         : pool_in_order(paths, command.reading, pooling);
  if (status != 0) return status;
  if (pooling.clocks_differ) return complain(exit_failure, clock_mismatch(pooling.clocks));
  merge_unmerged(pooling);
  return write_pooled(command.output, pooling.pooled.take(), output);
}

}  // namespace

Runner add_calibrate(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<CalibrateCommand>();
  add_options(sub, *command);
  return [&sub, command] { return run_calibrate(sub, *command); };
}

}  // namespace vessa_cli

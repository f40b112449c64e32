// The calibrate command: pools the compute samples of reports into a calibration database or a
// partial calibration.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "pooling.hpp"

namespace vessa_cli {
namespace {

// The size from which a report of several is read in a child process, when
// VESSA_PROFILE_CHILD_BYTES sets one (the tests do, to reach children with small reports).
[[nodiscard]] std::optional<std::uintmax_t> child_bytes_set() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts.
  const char* set = std::getenv("VESSA_PROFILE_CHILD_BYTES");
  // An unset variable gives no size, and run_calibrate then leaves the default in PoolingOptions
  // alone.
  if (set == nullptr) return std::nullopt;
  const std::string_view text(set);
  std::uintmax_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  // The whole text has to be one decimal number: "4096" gives 4096, while "4k" stops at the k and
  // is dropped, as are an empty text, a minus sign and a number too large for the type. A dropped
  // value counts as unset and is not reported.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return bytes;
}

// Filled by the parser through the references that add_options hands out, then only read by
// run_calibrate.
struct CalibrateCommand {
  std::vector<std::string> reports;
  ReadingFlags reading;
  std::uint64_t jobs = 1;
  PoolOutput output;
};

// The options keep references into `command`, so it must stay at its address until parsing is
// over; add_calibrate holds it on the heap for that.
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
  // Output and inputs are settled before any report is pooled, so a problem found here costs no
  // reading time.
  auto opened = open_pool(sub, command.output, command.reports);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& [paths, output] = std::get<PoolFiles>(opened);

  PoolingOptions options;
  options.reading = command.reading;
  // The bounds given to --jobs keep the value small enough for this cast on a 32-bit size_t too.
  options.jobs = static_cast<std::size_t>(command.jobs);
  if (const auto bytes = child_bytes_set()) options.child_bytes = *bytes;
  auto pooled = pool_reports(paths, options);
  // A failure without a message returns its status with nothing printed here; one with a message
  // goes through complain.
  if (const auto& failure = pooled.failure; failure.status != 0) {
    return failure.message.empty() ? failure.status : complain(failure.status, failure.message);
  }
  // Reports with differing clocks end the command before write_pooled, so no pooled result is
  // written from them.
  if (pooled.ledger.clocks_differ) return complain(exit_failure, clock_mismatch(pooled.ledger));
  return write_pooled(command.output, std::move(pooled.partial), output);
}

}  // namespace

Runner add_calibrate(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<CalibrateCommand>();
  add_options(sub, *command);
  // The runner shares ownership of the command, which therefore outlives this function; `sub` is
  // held by reference and must outlive the runner.
  return [&sub, command] { return run_calibrate(sub, *command); };
}

}  // namespace vessa_cli

#include "vessa_io/report_reader.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "document_text.hpp"
#include "json_walk.hpp"
#include "member_path.hpp"
#include "text_problems.hpp"
#include "text_stream.hpp"
#include "vessa_io/text.hpp"

// The reader takes the report object apart itself, as the text streams in: its members, and the
// elements of its list of tiles. Each tile is cut out whole and parsed on its own, on a pool of
// threads, and the tiles are put back in order; the report's other members are parsed one value at
// a time. So only the tiles in flight are held as text, never the whole file, and every error is
// the first one in file order, placed in the whole text.

namespace vessa_io {

namespace {

using detail::DocumentLabel;
using detail::Extent;
using detail::Failure;
using detail::PaddedText;
using detail::Place;
using detail::TextStream;
using detail::WalkFailure;
using detail::WalkNotes;
using detail::WalkOptions;
using vessa_package::ProfileReport;
using vessa_package::TileProfile;

// How many tiles a parsing thread may have waiting, parsed or not, before the reader waits.
constexpr std::size_t tiles_in_flight_per_thread = 4;
// Under a memory limit, a parsing thread for every this many bytes of it at most: each takes a
// stack and its tiles in flight.
constexpr std::uint64_t memory_per_thread = std::uint64_t{32} << 20;
// The memory limit is checked after this many tiles.
constexpr std::uint64_t memory_check_interval = 32;

// A tile cut out of the text, and once parsed, what came of it.
struct TileJob {
  std::uint64_t index = 0;
  PaddedText text;
  // The place of the tile's first byte.
  Place start;
  TileProfile tile;
  std::optional<WalkFailure> failure;
  // Parsing ran out of memory.
  bool out_of_memory = false;
  WalkNotes notes;
  bool done = false;
};

// Parses the job's tile; running out of memory is the job's outcome, not an exception, so that
// it ends the reading with an error on whichever thread it happens.
void parse(TileJob& job, const WalkOptions& options) noexcept {
  try {
    job.failure = detail::walk_tile(job.text, job.tile, job.notes, options);
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
    job.tile = TileProfile();
  }
}

// Parses tiles on a pool of threads, in the order they are handed over.
class TilePool {
 public:
  // Starts up to `threads` workers: fewer when the system cannot start more.
  TilePool(unsigned threads, const WalkOptions& options) : options_(options) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;

  ~TilePool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  [[nodiscard]] std::size_t workers() const noexcept { return workers_.size(); }

  [[nodiscard]] std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return order_.size();
  }

  void submit(std::unique_ptr<TileJob> job) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(job.get());
      order_.push_back(std::move(job));
    }
    work_ready_.notify_one();
  }

  // The oldest tile handed over, once parsed; nullptr when none waits. With `wait`, waits for it
  // to be parsed; without, gives nullptr while it is not.
  [[nodiscard]] std::unique_ptr<TileJob> next(bool wait) {
    std::unique_lock lock(mutex_);
    if (order_.empty()) return nullptr;
    if (!order_.front()->done) {
      if (!wait) return nullptr;
      job_done_.wait(lock, [&] { return order_.front()->done; });
    }
    auto job = std::move(order_.front());
    order_.pop_front();
    return job;
  }

 private:
  void work() {
    // The thread's exception state is made now, while there is memory for it: in a library
    // loaded late, as into an interpreter, it is allocated when first used, and a failure to
    // allocate it then ends the process. (Stored, so that the pure call is not left out.)
    [[maybe_unused]] const volatile int unwinding = std::uncaught_exceptions();
    while (true) {
      TileJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      parse(*job, options_);
      // The text is not needed any more: hand its memory back now.
      if (!job->failure) job->text = PaddedText();
      {
        const std::lock_guard lock(mutex_);
        job->done = true;
      }
      job_done_.notify_all();
    }
  }

  const WalkOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  // Tiles not yet taken by a worker, and every tile not yet given back, in order.
  std::deque<TileJob*> queue_;
  std::deque<std::unique_ptr<TileJob>> order_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

unsigned usable_processors() noexcept {
  // A set sized for the machine, grown while the kernel says it is too small for its mask.
  for (std::size_t size = std::max(1024U, std::thread::hardware_concurrency());
       size <= (std::size_t{1} << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const bool read = ::sched_getaffinity(0, bytes, set) == 0;
    const int error = errno;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (count > 0) return static_cast<unsigned>(count);
    if (read || error != EINVAL) break;
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

namespace {

// The bytes the process holds in memory, from the kernel's account; 0 when it cannot tell.
[[nodiscard]] std::uint64_t resident_bytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int fields = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  if (fields != 2) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// One reading of one report.
class ReportReading {
 public:
  ReportReading(std::string name, TextStream text, const ReadOptions& options)
      : name_(std::move(name)),
        text_(std::move(text)),
        options_(options),
        label_{"report", options.memory_limit} {
    walk_options_.strict = options.strict;
    unsigned threads = options.threads;
    if (threads == 0) threads = usable_processors();
    if (options.memory_limit != 0) {
      threads = static_cast<unsigned>(
          std::clamp<std::uint64_t>(options.memory_limit / memory_per_thread, 1, threads));
    }
    if (threads > 1) {
      pool_ = std::make_unique<TilePool>(threads, walk_options_);
      // Without a worker, the tiles are parsed on the caller's thread.
      if (pool_->workers() == 0) pool_.reset();
    }
    in_flight_limit_ = tiles_in_flight_per_thread * (pool_ ? pool_->workers() : 1);
    if (options.memory_limit != 0) baseline_ = resident_bytes();
    detail::limit_text(text_, label_);
  }

  std::variant<ReadReport, ReadError> run() {
    try {
      if (auto failure = read_report()) {
        // The tiles still in flight lie before a failure found outside them, and after a tile's.
        if (!tile_failed_) {
          if (auto earlier = drain()) failure = std::move(earlier);
        }
        return detail::error_in(name_, text_, *failure);
      }
      if (auto failure = drain()) return detail::error_in(name_, text_, *failure);
      return std::move(result_);
    } catch (const std::bad_alloc&) {
      // What was read is let go first, so that the error itself finds memory.
      pool_.reset();
      result_ = ReadReport();
      return detail::error_of(name_, detail::out_of_memory(text_, label_));
    }
  }

 private:
  Failure at(std::uint64_t offset, std::string message, std::string path = {}) {
    return detail::failure_at(text_, offset, std::move(message), std::move(path));
  }
  Failure ended() { return detail::text_ended(text_, label_); }
  Failure misplaced(char byte) { return detail::misplaced(text_, byte); }

  // Scans the value at the current byte and wraps it in brackets as a piece of its own; nullopt
  // when it ends early (then `failure_` says why).
  std::optional<Failure> scan_bracketed(Place& start) {
    const std::uint64_t offset = text_.offset();
    const Extent extent = text_.scan_value();
    start = text_.place_of(offset);
    if (extent != Extent::Whole) return detail::ended_inside(text_, extent, start, label_);
    piece_.assign(text_.value());
    return std::nullopt;
  }

  // Notes `count` sightings of the unknown member `name`, the first of them at `path` within
  // the piece whose paths start at `outer_path`.
  void note_unknown(const std::string& name, std::string_view outer_path, std::string_view path,
                    std::uint64_t count) {
    auto& members = result_.unknown_members;
    const auto [position, added] = unknown_index_.find_or_add(name, members.size());
    if (added) {
      members.push_back({name, detail::joined_path(outer_path, path), count});
    } else {
      members[position].count += count;
    }
  }

  // Notes unknown members met in a piece whose members' paths start at `outer_path`.
  void merge_notes(const WalkNotes& notes, std::string_view outer_path) {
    for (const auto& sighting : notes.unknown) {
      note_unknown(sighting.name, outer_path, sighting.path, sighting.count);
    }
  }

  std::optional<Failure> read_report() {
    if (auto failure = detail::open_document(text_, label_)) return failure;
    detail::ObjectMembers members(text_, label_, piece_);
    bool seen_clock = false;
    bool seen_tiles = false;
    bool seen_measurements = false;
    while (true) {
      if (auto failure = members.next_name()) return failure;
      if (members.ended()) break;
      if (auto failure = members.take_colon()) return failure;
      const std::string& name = members.name();
      const std::uint64_t name_offset = members.name_offset();
      std::optional<Failure> failure;
      if (name == "clock_hz") {
        if (seen_clock) return at(name_offset, "member given twice", "clock_hz");
        seen_clock = true;
        failure = read_clock();
      } else if (name == "tiles") {
        if (seen_tiles) return at(name_offset, "member given twice", "tiles");
        seen_tiles = true;
        failure = text_.peek() == '[' ? read_tiles() : read_tile_list();
      } else {
        // A calibration database given where a report belongs is named as such, rather than
        // by the report member it lacks.
        const bool database_member = name == "measurements" || name == "schema_version";
        if (options_.strict) {
          if (database_member && !seen_tiles) return calibration_database(members.start());
          return at(name_offset, "unknown member", detail::member_path(name));
        }
        seen_measurements = seen_measurements || name == "measurements";
        if (!top_unknown_.find_or_add(name, 0).second) {
          return at(name_offset, "member given twice", detail::member_path(name));
        }
        failure = read_ignored(name);
      }
      if (failure) return failure;
    }
    const Place object_start = members.start();
    if (!seen_tiles && seen_measurements) return calibration_database(object_start);
    if (!seen_clock) return Failure{"required member is missing", object_start, "clock_hz"};
    if (!seen_tiles) return Failure{"required member is missing", object_start, "tiles"};
    return detail::check_document_end(text_, label_);
  }

  static Failure calibration_database(const Place& start) {
    return Failure{"this is a calibration database, not a profile report", start, {}};
  }

  std::optional<Failure> read_clock() {
    Place start;
    if (auto failure = scan_bracketed(start)) return failure;
    if (auto failure = detail::walk_clock(piece_, result_.report.clock_hz)) {
      return detail::placed(*failure, start, piece_.value(), "clock_hz");
    }
    return std::nullopt;
  }

  std::optional<Failure> read_ignored(const std::string& name) {
    Place start;
    if (auto failure = scan_bracketed(start)) return failure;
    WalkNotes notes;
    const std::string path = detail::member_path(name);
    if (auto failure = detail::walk_ignored(piece_, notes, walk_options_)) {
      return detail::placed(*failure, start, piece_.value(), path);
    }
    note_unknown(name, path, {}, 1);
    return std::nullopt;
  }

  // A list of tiles that is not an array: read whole, to say what it is instead.
  std::optional<Failure> read_tile_list() {
    Place start;
    if (auto failure = scan_bracketed(start)) return failure;
    WalkNotes notes;
    if (auto failure = detail::walk_tile_list(piece_, result_.report.tiles, notes, walk_options_)) {
      return detail::placed(*failure, start, piece_.value(), "tiles");
    }
    merge_notes(notes, "tiles");
    return std::nullopt;
  }

  // The list of tiles, a tile at a time.
  std::optional<Failure> read_tiles() {
    text_.take();
    std::uint64_t index = 0;
    while (true) {
      auto next = text_.peek();
      if (!next) return ended();
      if (*next == ']') {
        if (index != 0) return misplaced(*next);
        text_.take();
        return std::nullopt;
      }
      const std::uint64_t offset = text_.offset();
      if (*next == '{') {
        const Extent extent = text_.scan_value();
        const Place start = text_.place_of(offset);
        if (extent != Extent::Whole) return detail::ended_inside(text_, extent, start, label_);
        auto job = std::make_unique<TileJob>();
        job->index = index;
        job->start = start;
        job->text.assign(text_.value());
        if (auto failure = hand_over(std::move(job))) return failure;
      } else {
        Place start;
        if (auto failure = scan_bracketed(start)) return failure;
        TileProfile& tile = result_.report.tiles.emplace_back();
        WalkNotes notes;
        if (auto failure = detail::walk_bracketed_tile(piece_, tile, notes, walk_options_)) {
          return detail::placed(*failure, start, piece_.value(), tile_path(index));
        }
      }
      ++index;
      next = text_.peek();
      if (!next) return ended();
      if (*next == ']') {
        text_.take();
        return std::nullopt;
      }
      if (*next != ',') return misplaced(*next);
      text_.take();
    }
  }

  [[nodiscard]] static std::string tile_path(std::uint64_t index) {
    return detail::joined_path("tiles", detail::element_path(index));
  }

  // Parses the tile, or hands it to the pool, and takes back the tiles parsed so far; the first
  // failure among them, if any.
  std::optional<Failure> hand_over(std::unique_ptr<TileJob> job) {
    if (!pool_) {
      parse(*job, walk_options_);
      return take_back(std::move(job));
    }
    pool_->submit(std::move(job));
    // Wait while too many tiles are in flight; take back the ones parsed anyway.
    const bool full = pool_->waiting() >= in_flight_limit_;
    if (auto parsed = pool_->next(full)) {
      if (auto failure = take_back(std::move(parsed))) return failure;
      while (auto more = pool_->next(false)) {
        if (auto failure = take_back(std::move(more))) return failure;
      }
    }
    return std::nullopt;
  }

  // Puts a parsed tile in its place in the report, or gives its failure.
  std::optional<Failure> take_back(std::unique_ptr<TileJob> job) {
    if (job->out_of_memory) {
      tile_failed_ = true;
      return detail::out_of_memory(text_, label_);
    }
    if (const auto& failure = job->failure) {
      tile_failed_ = true;
      return detail::placed(*failure, job->start, job->text.text(), tile_path(job->index));
    }
    // The tile's path is only spelt out for the unknown members it holds.
    if (!job->notes.unknown.empty()) merge_notes(job->notes, tile_path(job->index));
    result_.report.tiles.push_back(std::move(job->tile));
    if (progress_tiles_++ % memory_check_interval == 0) {
      if (options_.progress) options_.progress(text_.consumed(), text_.total());
      if (auto failure = check_memory()) return failure;
    }
    return std::nullopt;
  }

  // Fails once the reading has taken more memory than the limit allows.
  std::optional<Failure> check_memory() {
    if (options_.memory_limit == 0) return std::nullopt;
    const std::uint64_t resident = resident_bytes();
    const std::uint64_t taken = resident > baseline_ ? resident - baseline_ : 0;
    if (std::max<std::uint64_t>(taken, text_.held()) <= options_.memory_limit) return std::nullopt;
    return detail::out_of_memory(text_, label_);
  }

  // Takes back every tile still in flight; the first failure among them, if any.
  std::optional<Failure> drain() {
    if (!pool_) return std::nullopt;
    std::optional<Failure> first;
    while (auto job = pool_->next(true)) {
      if (first) continue;
      if (auto failure = take_back(std::move(job))) first = std::move(failure);
    }
    return first;
  }

  std::string name_;
  TextStream text_;
  const ReadOptions& options_;
  DocumentLabel label_;
  WalkOptions walk_options_;
  std::unique_ptr<TilePool> pool_;
  std::size_t in_flight_limit_ = 1;
  std::uint64_t progress_tiles_ = 0;
  // The process's resident memory when the reading started, which the limit does not count.
  std::uint64_t baseline_ = 0;
  // Whether the failure in hand is a tile's.
  bool tile_failed_ = false;
  ReadReport result_;
  // Positions in result_.unknown_members by name, and the names of the report's own unknown
  // members, which may come once each.
  detail::NameIndex unknown_index_;
  detail::NameIndex top_unknown_;
  // The value in hand, as a piece of its own for the parser.
  detail::BracketedPiece piece_;
};

}  // namespace

ReadError memory_error(std::string file, std::string_view noun, std::uint64_t memory_limit,
                       std::uint64_t read) {
  std::string message = fmt::format("the {} does not fit in the memory available", noun);
  if (memory_limit != 0) message += fmt::format(" ({} MiB)", memory_limit >> 20U);
  message += fmt::format(": reading stopped after {} MiB of it", read >> 20U);
  ReadError error{std::move(file), 0, 0, {}, std::move(message), {}};
  error.out_of_memory = true;
  return error;
}

std::string describe(const ReadError& error) {
  std::string out = error.file;
  if (error.line != 0) out += fmt::format(":{}:{}", error.line, error.column);
  out += ": ";
  if (error.byte) out += fmt::format("byte {}: ", *error.byte);
  if (!error.path.empty()) out += fmt::format("{}: ", error.path);
  out += error.message;
  return safe_text(out);
}

std::variant<ReadReport, ReadError> detail::read_report_text(std::string name, TextStream text,
                                                             const ReadOptions& options) {
  const DocumentLabel label{"report", options.memory_limit};
  try {
    ReportReading reading(name, std::move(text), options);
    return reading.run();
  } catch (const std::bad_alloc&) {
    return memory_error(std::move(name), label.noun, label.memory_limit, 0);
  }
}

std::variant<ReadReport, ReadError> read_report_file(const std::string& path,
                                                     const ReadOptions& options) {
  std::string name;
  auto text = detail::open_text_file(path, name);
  if (auto* error = std::get_if<ReadError>(&text)) return std::move(*error);
  return detail::read_report_text(name, std::move(std::get<TextStream>(text)), options);
}

std::variant<ReadReport, ReadError> parse_report(std::string_view name, std::string_view text,
                                                 const ReadOptions& options,
                                                 Compression compression) {
  auto stream = detail::open_text(name, text, compression);
  if (auto* error = std::get_if<ReadError>(&stream)) return std::move(*error);
  return detail::read_report_text(std::string(name), std::move(std::get<TextStream>(stream)),
                                  options);
}

}  // namespace vessa_io

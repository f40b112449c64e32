#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <set>
#include <utility>

namespace vessa_cli {

namespace {

using vessa_profile::GroupBy;
using vessa_profile::SortBy;
using vessa_profile::StepKind;

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

template <typename T>
struct Name {
  std::string_view text;
  T value;
};

// The library's own kind names, so the option accepts exactly what results print.
constexpr Name<StepKind> kinds[] = {
    {vessa_profile::kind_name(StepKind::Exchange), StepKind::Exchange},
    {vessa_profile::kind_name(StepKind::Compute), StepKind::Compute},
    {vessa_profile::kind_name(StepKind::Synchronization), StepKind::Synchronization},
    {vessa_profile::kind_name(StepKind::Idle), StepKind::Idle},
};

constexpr Name<GroupBy> groupings[] = {
    {"kind", GroupBy::Kind},   {"kernel", GroupBy::Kernel}, {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase}, {"tile", GroupBy::Tile},     {"metadata", GroupBy::Metadata},
};

constexpr Name<SortBy> orders[] = {
    {"phase-cycles", SortBy::PhaseCycles},
    {"work-cycles", SortBy::WorkCycles},
    {"maximum-cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
};

template <typename T, std::size_t N>
[[nodiscard]] std::optional<T> lookup(const Name<T> (&names)[N], std::string_view text) {
  for (const auto& name : names) {
    if (name.text == text) return name.value;
  }
  return std::nullopt;
}

// Whether `value` lies in one of `ranges`.
[[nodiscard]] bool covered(const std::vector<ValueRange>& ranges, std::uint32_t value) {
  for (const auto& range : ranges) {
    if (range.first <= value && value <= range.last) return true;
  }
  return false;
}

// The values of `present` that `ranges` cover. When none is, one value of the ranges that the
// report lacks stands in, so the set stays non-empty (an empty set would select everything) and
// still selects nothing.
[[nodiscard]] std::set<std::uint32_t> selection(const std::vector<ValueRange>& ranges,
                                                const std::set<std::uint32_t>& present) {
  std::set<std::uint32_t> out;
  if (ranges.empty()) return out;
  for (const std::uint32_t value : present) {
    if (covered(ranges, value)) out.insert(out.end(), value);
  }
  if (out.empty()) out.insert(ranges.front().first);
  return out;
}

[[nodiscard]] std::string bad_number(std::string_view option, std::string_view text,
                                     std::uint64_t max) {
  return fmt::format("{}: \"{}\" is not an unsigned decimal number of at most {}", option, text,
                     max);
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<ValueRange>> parse_ranges(std::string_view text) {
  std::vector<ValueRange> ranges;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t dash = piece.find('-');
    const auto first = parse_unsigned(piece.substr(0, dash), max_u32);
    const auto last =
        dash == std::string_view::npos ? first : parse_unsigned(piece.substr(dash + 1), max_u32);
    if (!first || !last || *first > *last) return std::nullopt;
    ranges.push_back(
        ValueRange{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last)});
    if (comma == std::string_view::npos) return ranges;
    start = comma + 1;
  }
}

std::variant<QueryPlan, std::string> plan_query(const QueryArguments& arguments) {
  QueryPlan plan;
  auto& query = plan.query;
  if (arguments.kind) {
    query.kind = lookup(kinds, *arguments.kind);
    if (!query.kind) return fmt::format("--kind: unknown kind \"{}\"", *arguments.kind);
  }
  query.kernel = arguments.kernel;
  query.operation_contains = arguments.operation;
  for (const auto& text : arguments.tiles) {
    const auto ranges = parse_ranges(text);
    if (!ranges) return fmt::format("--tile: \"{}\" is not a tile number or range", text);
    plan.tiles.insert(plan.tiles.end(), ranges->begin(), ranges->end());
  }
  for (const auto& text : arguments.phases) {
    const auto ranges = parse_ranges(text);
    if (!ranges) return fmt::format("--phase: \"{}\" is not a phase number or range", text);
    plan.phases.insert(plan.phases.end(), ranges->begin(), ranges->end());
  }
  for (const auto& text : arguments.metadata) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      query.metadata.push_back({text, std::nullopt});
    } else {
      query.metadata.push_back({text.substr(0, equals), text.substr(equals + 1)});
    }
  }
  if (arguments.group_by) {
    const auto group_by = lookup(groupings, *arguments.group_by);
    if (!group_by) return fmt::format("--group-by: unknown grouping \"{}\"", *arguments.group_by);
    query.group_by = *group_by;
  }
  query.metadata_key = arguments.metadata_key;
  if (arguments.sort_by) {
    const auto sort_by = lookup(orders, *arguments.sort_by);
    if (!sort_by) return fmt::format("--sort-by: unknown order \"{}\"", *arguments.sort_by);
    query.sort_by = *sort_by;
  }
  if (arguments.limit) {
    query.limit = parse_unsigned(*arguments.limit, max_u64);
    if (!query.limit) return bad_number("--limit", *arguments.limit, max_u64);
  }
  if (arguments.sample_limit) {
    const auto sample_limit = parse_unsigned(*arguments.sample_limit, max_u64);
    if (!sample_limit) return bad_number("--samples", *arguments.sample_limit, max_u64);
    query.sample_limit = *sample_limit;
  }
  if (arguments.at) {
    query.at_offset = parse_unsigned(*arguments.at, max_u64);
    if (!query.at_offset) return bad_number("--at", *arguments.at, max_u64);
  }
  return plan;
}

vessa_profile::Query resolve(const QueryPlan& plan, const vessa_package::ProfileReport& report) {
  vessa_profile::Query query = plan.query;
  std::set<std::uint32_t> tiles;
  std::set<std::uint32_t> phases;
  for (const auto& tile : report.tiles) {
    tiles.insert(tile.physical_tile);
    if (plan.phases.empty()) continue;
    for (const auto& sample : tile.samples) phases.insert(sample.step.phase);
  }
  query.tiles = selection(plan.tiles, tiles);
  query.phases = selection(plan.phases, phases);
  return query;
}

}  // namespace vessa_cli

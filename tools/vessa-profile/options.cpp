/*
 * Turns the text of the sample filter options into a query over one report, in stages. While the
 * command line is parsed, validators reject malformed text or rewrite it into a form that the
 * later conversion reads unambiguously. Planning then parses the tile and phase texts again with
 * the same range parser the validators use, and copies the other filters across. Resolving comes
 * last, since it needs the loaded report to turn ranges into sets of the numbers that occur there.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <set>
#include <utility>

namespace vessa_cli {

namespace {

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Whether `value` lies in one of `ranges`.
[[nodiscard]] bool in_ranges(const std::vector<ValueRange>& ranges, std::uint32_t value) {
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
  // No range means no filter, which the query expresses as an empty set.
  if (ranges.empty()) return out;
  for (const std::uint32_t value : present) {
    // The set iterates in ascending order, so each value belongs at the end and the hint spares a
    // search.
    if (in_ranges(ranges, value)) out.insert(out.end(), value);
  }
  // With 90-99 asked of a report holding tiles 0 to 63, the result is {90}. The first bound lies
  // in its own range, so had the report held it, the loop would have inserted it.
  if (out.empty()) out.insert(ranges.front().first);
  return out;
}

// A validator of one --tile or --phase argument.
[[nodiscard]] CLI::Validator range_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto ranges = parse_ranges(text);
        // A non-empty string tells CLI11 that validation failed; an empty one accepts the text,
        // which stays as typed.
        if (const auto* message = std::get_if<std::string>(&ranges)) return *message;
        return {};
      },
      "", "");
}

[[nodiscard]] std::vector<ValueRange> ranges_of(const std::vector<std::string>& texts) {
  std::vector<ValueRange> out;
  for (const auto& text : texts) {
    auto ranges = parse_ranges(text);
    if (auto* parsed = std::get_if<std::vector<ValueRange>>(&ranges)) {
      // Ranges of repeated options are appended in order. Overlaps and duplicates may remain, as
      // they are only tested for membership.
      out.insert(out.end(), parsed->begin(), parsed->end());
    }
  }
  return out;
}

}  // namespace

CLI::Validator unsigned_decimal(std::uint64_t max, std::uint64_t min) {
  return CLI::Validator(
      [max, min](std::string& text) -> std::string {
        const auto value = parse_unsigned(text, max);
        if (!value || *value < min) {
          if (min == 0) {
            return fmt::format("\"{}\" is not an unsigned decimal number of at most {}", text, max);
          }
          return fmt::format("\"{}\" is not a decimal number from {} to {}", text, min, max);
        }
        // The caller's text itself is replaced: "010" goes on as "10".
        text = fmt::format("{}", *value);
        return {};
      },
      "", "");
}

CLI::Validator percentage() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        constexpr double most = 1e6;
        const std::size_t point = text.find('.');
        const std::string_view whole = std::string_view(text).substr(0, point);
        const std::string_view fraction = point == std::string::npos
                                              ? std::string_view()
                                              : std::string_view(text).substr(point + 1);
        // Holds for an empty part too, so emptiness is tested separately below.
        const auto digits = [](std::string_view part) {
          return part.find_first_not_of("0123456789") == std::string_view::npos;
        };
        double value = 0;
        // The shape is checked before the conversion because from_chars alone would take "1e3",
        // "-5" or "inf". ".5" fails for its empty whole part, "5." for its empty fraction, and
        // "1.2.3" because its fraction "2.3" holds a point. What passes is digits with at most one
        // point, so the end of the conversion needs no check.
        const bool well_formed =
            !whole.empty() && digits(whole) && digits(fraction) &&
            (point == std::string::npos || !fraction.empty()) &&
            std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() &&
            value <= most;
        if (!well_formed) {
          return fmt::format(
              "\"{}\" is not a percentage: a decimal number such as 5 or 2.5, at "
              "most 1000000",
              text);
        }
        return {};
      },
      "", "");
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses a number beyond 64 bits, trailing characters as in "12x", and a value above the
  // caller's limit.
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Reads one comma-separated piece per turn and stops at the first bad one, so ranges are returned
// only if every piece is valid. "1,3,8-9" gives 1-1, 3-3 and 8-9.
std::variant<std::vector<ValueRange>, std::string> parse_ranges(std::string_view text) {
  std::vector<ValueRange> ranges;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Splits at the first dash: "4-7-9" leaves "7-9" as the upper bound, which is no number and is
    // refused. An empty piece, from empty text or a trailing comma, fails likewise.
    const std::size_t dash = piece.find('-');
    const auto first = parse_unsigned(piece.substr(0, dash), max_u32);
    const auto last =
        dash == std::string_view::npos ? first : parse_unsigned(piece.substr(dash + 1), max_u32);
    if (!first || !last) {
      return fmt::format("\"{}\" is not a number of at most {} or a range N-M of them", piece,
                         max_u32);
    }
    if (*first > *last) {
      return fmt::format("the range {} is reversed; write {}-{}", piece, *last, *first);
    }
    // The casts lose nothing, since both bounds were parsed with the 32-bit maximum as limit.
    ranges.push_back(
        ValueRange{static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last)});
    if (comma == std::string_view::npos) return ranges;
    start = comma + 1;
  }
}

// CLI11 keeps references to the fields of `filters` and fills them during parsing, so the object
// must outlive the parse.
void add_filter_options(CLI::App& command, FilterOptions& filters) {
  add_choice(command, "--kind", filters.kind, kind_choices,
             "Only steps of this kind; a query selects one kind");
  command.add_option("--kernel", filters.kernel,
                     "Only steps whose kernel is exactly this (\"\": steps without a kernel)");
  command.add_option("--operation", filters.operation,
                     "Only steps whose operation contains this text");
  // Each --tile takes exactly one argument, so a report path after it is not swallowed as another
  // tile; TakeAll gathers the values of repeated options.
  command
      .add_option("--tile", filters.tiles,
                  "Only these physical tiles: N, N-M or a comma-separated list (repeatable)")
      ->type_name("TILES")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(range_validator());
  command
      .add_option("--phase", filters.phases,
                  "Only these phases: N, N-M or a comma-separated list (repeatable)")
      ->type_name("PHASES")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(range_validator());
  command
      .add_option("--metadata", filters.metadata,
                  "Only steps with a metadata entry NAME (of value VALUE) (repeatable; all must "
                  "hold)")
      ->type_name("NAME[=VALUE]")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // A transform rather than a check, because the rewritten number must reach the conversion.
  command
      .add_option("--at", filters.at,
                  "Only samples running at this instant, in cycles after the report's common "
                  "origin")
      ->type_name("CYCLES")
      ->transform(unsigned_decimal(max_u64));
}

QueryPlan plan_filters(const FilterOptions& filters) {
  QueryPlan plan;
  auto& query = plan.query;
  query.kind = filters.kind;
  query.kernel = filters.kernel;
  query.operation_contains = filters.operation;
  plan.tiles = ranges_of(filters.tiles);
  plan.phases = ranges_of(filters.phases);
  for (const auto& text : filters.metadata) {
    // Only the first '=' splits: "a=b=c" asks for name "a" with value "b=c". "a=" asks for an
    // empty value, whereas "a" leaves the value open.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      query.metadata.push_back({text, std::nullopt});
    } else {
      query.metadata.push_back({text.substr(0, equals), text.substr(equals + 1)});
    }
  }
  query.at_offset = filters.at;
  return plan;
}

vessa_profile::Query resolve(const QueryPlan& plan, const vessa_package::ProfileReport& report) {
  // Works on a copy, so one plan can be resolved against several reports.
  vessa_profile::Query query = plan.query;
  std::set<std::uint32_t> tiles;
  std::set<std::uint32_t> phases;
  for (const auto& tile : report.tiles) {
    tiles.insert(tile.physical_tile);
    // Without phase ranges the selection is empty whatever the report holds, so the walk over
    // every sample is skipped.
    if (plan.phases.empty()) continue;
    for (const auto& sample : tile.samples) phases.insert(sample.step.phase);
  }
  query.tiles = selection(plan.tiles, tiles);
  query.phases = selection(plan.phases, phases);
  return query;
}

}  // namespace vessa_cli

// The command line bound to the library's parameters through CLI11: each choice list spelled
// once, numbers read as plain unsigned decimals, and tiles and phases given as ranges.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "group_order.hpp"
#include "vessa_package/report.hpp"
#include "vessa_profile/compare.hpp"
#include "vessa_profile/query.hpp"
#include "vessa_profile/selection.hpp"

namespace vessa_cli {

// One value of a choice option: its name on the command line and what it stands for.
template <typename T>
struct Choice {
  std::string_view name;
  T value;
};

// The output formats.
enum class Format : std::uint8_t { Table, Json, Csv };

inline constexpr Choice<vessa_profile::StepKind> kind_choices[] = {
    {vessa_profile::kind_name(vessa_profile::StepKind::Exchange),
     vessa_profile::StepKind::Exchange},
    {vessa_profile::kind_name(vessa_profile::StepKind::Compute), vessa_profile::StepKind::Compute},
    {vessa_profile::kind_name(vessa_profile::StepKind::Synchronization),
     vessa_profile::StepKind::Synchronization},
    {vessa_profile::kind_name(vessa_profile::StepKind::Idle), vessa_profile::StepKind::Idle},
};

inline constexpr Choice<vessa_profile::GroupBy> grouping_choices[] = {
    {"kind", vessa_profile::GroupBy::Kind},
    {"kernel", vessa_profile::GroupBy::Kernel},
    {"operation", vessa_profile::GroupBy::Operation},
    {"phase", vessa_profile::GroupBy::Phase},
    {"tile", vessa_profile::GroupBy::Tile},
    {"metadata", vessa_profile::GroupBy::Metadata},
};

inline constexpr Choice<GroupOrder> group_order_choices[] = {
    {"phase-cycles", GroupOrder::PhaseCycles},
    {"work-cycles", GroupOrder::WorkCycles},
    {"maximum-cycles", GroupOrder::MaximumCycles},
    {"samples", GroupOrder::Samples},
    {"name", GroupOrder::Name},
    {"time", GroupOrder::Time},
};

inline constexpr Choice<vessa_profile::SampleOrder> sample_order_choices[] = {
    {"time", vessa_profile::SampleOrder::Time},
    {"length", vessa_profile::SampleOrder::Length},
    {"report", vessa_profile::SampleOrder::Report},
};

// The orders of a comparison's rows on the command line (diff --sort-by).
inline constexpr Choice<vessa_profile::ComparisonOrder> comparison_order_choices[] = {
    {"change", vessa_profile::ComparisonOrder::LargestIncrease},
    {"name", vessa_profile::ComparisonOrder::Name},
};

// When a table is coloured (--color).
enum class ColourChoice : std::uint8_t {
  Auto,  // on a terminal, unless NO_COLOR is set to a non-empty value
  Always,
  Never,
};

inline constexpr Choice<ColourChoice> colour_choices[] = {
    {"auto", ColourChoice::Auto}, {"always", ColourChoice::Always}, {"never", ColourChoice::Never}};

inline constexpr Choice<Format> query_formats[] = {
    {"table", Format::Table}, {"json", Format::Json}, {"csv", Format::Csv}};
inline constexpr Choice<Format> calibration_formats[] = {{"json", Format::Json},
                                                         {"table", Format::Table}};

// The formats of export; a list so that more can join.
enum class ExportFormat : std::uint8_t { TraceEvent };
inline constexpr Choice<ExportFormat> export_formats[] = {
    {"trace-event", ExportFormat::TraceEvent}};

// The value type of a list of choices.
template <typename Choices>
using ChoiceValue = decltype(std::declval<std::ranges::range_value_t<Choices>>().value);

// The names of `choices` joined by `separator`, as help and errors list them.
template <typename Choices>
[[nodiscard]] std::string choice_names(const Choices& choices, std::string_view separator) {
  std::string out;
  for (const auto& choice : choices) {
    if (!out.empty()) out += separator;
    out += choice.name;
  }
  return out;
}

// The name of `value` among `choices`.
template <typename Choices>
[[nodiscard]] std::string_view choice_name(const Choices& choices, ChoiceValue<Choices> value) {
  for (const auto& choice : choices) {
    if (choice.value == value) return choice.name;
  }
  return {};
}

// A CLI11 transformer that accepts exactly the names of `choices` and hands on the number of the
// value that the name stands for; an unknown name is an error listing the names. `choices` must
// outlive the transformer.
template <typename Choices>
[[nodiscard]] CLI::Validator choice_transformer(const Choices& choices) {
  using T = ChoiceValue<Choices>;
  return CLI::Validator(
      [view = std::span<const Choice<T>>(choices)](std::string& text) -> std::string {
        for (const auto& choice : view) {
          if (choice.name == text) {
            text = std::to_string(static_cast<std::underlying_type_t<T>>(choice.value));
            return {};
          }
        }
        return "unknown value \"" + text + "\"; choose one of " + choice_names(view, ", ");
      },
      "", "");
}

// Adds an option whose value is one of `choices`, bound to `value`.
template <typename Value, typename Choices>
CLI::Option* add_choice(CLI::App& command, const std::string& name, Value& value,
                        const Choices& choices, const std::string& help) {
  return command.add_option(name, value, help)
      ->transform(choice_transformer(choices))
      ->type_name(choice_names(choices, "|"));
}

// A CLI11 transformer for unsigned decimal numbers from `min` to `max`: digits only (no sign,
// space, base prefix or exponent), leading zeros read as decimal. Hands on the number without
// leading zeros, so that the conversion that follows cannot read it in another base.
[[nodiscard]] CLI::Validator unsigned_decimal(std::uint64_t max, std::uint64_t min = 0);

// A CLI11 transformer for percentages: a decimal number such as "5", "0" or "2.5", without sign,
// exponent or spaces, of at most 1,000,000.
[[nodiscard]] CLI::Validator percentage();

// `text` as an unsigned decimal number no larger than `max`: digits only, no sign, no spaces.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// An inclusive range of tile or phase numbers.
struct ValueRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// "4", "4-7" or "1,3,8-9" as ranges, or a message saying what is wrong with `text`.
[[nodiscard]] std::variant<std::vector<ValueRange>, std::string> parse_ranges(
    std::string_view text);

// The sample filters that every command selecting samples shares, bound to CLI11; an absent
// optional means the option was not given.
struct FilterOptions {
  std::optional<vessa_profile::StepKind> kind;
  // Exact kernel text; the empty text selects steps without a kernel.
  std::optional<std::string> kernel;
  // Text that the operation must contain.
  std::optional<std::string> operation;
  // Each entry a number or a range "4-7", or several of them separated by commas.
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  // Each entry "NAME" (any value) or "NAME=VALUE"; the first '=' separates them.
  std::vector<std::string> metadata;
  std::optional<std::uint64_t> at;
};

// Adds --kind, --kernel, --operation, --tile, --phase, --metadata and --at to `command`.
void add_filter_options(CLI::App& command, FilterOptions& filters);

// A query whose tile and phase selections are still ranges; `resolve` turns them into the sets
// of the Query once the report is known.
struct QueryPlan {
  // Every field but `tiles` and `phases` already set.
  vessa_profile::Query query;
  // Empty: every tile (phase).
  std::vector<ValueRange> tiles;
  std::vector<ValueRange> phases;
};

// The plan of the filters. The ranges have been checked by add_filter_options's validators;
// a range that does not parse selects nothing.
[[nodiscard]] QueryPlan plan_filters(const FilterOptions& filters);

// The query of `plan` over `report`. A range selects the report's values that lie in it, so a
// wide range such as 0-4294967295 costs no more than the report's own tile and phase numbers;
// the query selects the same samples as one holding every value of the ranges.
[[nodiscard]] vessa_profile::Query resolve(const QueryPlan& plan,
                                           const vessa_package::ProfileReport& report);

}  // namespace vessa_cli

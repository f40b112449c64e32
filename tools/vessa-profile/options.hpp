// Turning the texts of the command line into the library's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/query.hpp"

namespace vessa_cli {

// The query options as given; an absent optional means the option was not given.
struct QueryArguments {
  // "exchange", "compute", "synchronization" or "idle".
  std::optional<std::string> kind;
  // Exact kernel text; the empty text selects steps without a kernel.
  std::optional<std::string> kernel;
  // Text that the operation must contain.
  std::optional<std::string> operation;
  // Each entry a number or a range "4-7", or several of them separated by commas.
  std::vector<std::string> tiles;
  std::vector<std::string> phases;
  // Each entry "NAME" (any value) or "NAME=VALUE"; the first '=' separates them.
  std::vector<std::string> metadata;
  // "kind", "kernel", "operation", "phase", "tile" or "metadata".
  std::optional<std::string> group_by;
  std::optional<std::string> metadata_key;
  // "phase-cycles", "work-cycles", "maximum-cycles", "samples" or "name".
  std::optional<std::string> sort_by;
  // Unsigned decimal numbers.
  std::optional<std::string> limit;
  std::optional<std::string> sample_limit;
  std::optional<std::string> at;
};

// An inclusive range of tile or phase numbers.
struct ValueRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// A query whose tile and phase selections are still ranges; `resolve` turns them into the sets
// of the Query once the report is known.
struct QueryPlan {
  // Every field but `tiles` and `phases` already set.
  vessa_profile::Query query;
  // Empty: every tile (phase).
  std::vector<ValueRange> tiles;
  std::vector<ValueRange> phases;
};

// The plan the arguments describe, or a message naming the argument that is not understood.
[[nodiscard]] std::variant<QueryPlan, std::string> plan_query(const QueryArguments& arguments);

// The query of `plan` over `report`. A range selects the report's values that lie in it, so a
// wide range such as 0-4294967295 costs no more than the report's own tile and phase numbers;
// the query selects the same samples as one holding every value of the ranges.
[[nodiscard]] vessa_profile::Query resolve(const QueryPlan& plan,
                                           const vessa_package::ProfileReport& report);

// `text` as an unsigned decimal number no larger than `max`: digits only, no sign, no spaces.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// "4", "4-7" or "1,3,8-9" as ranges; nullopt when a piece is not a number or a range whose
// first value is at most its last.
[[nodiscard]] std::optional<std::vector<ValueRange>> parse_ranges(std::string_view text);

}  // namespace vessa_cli

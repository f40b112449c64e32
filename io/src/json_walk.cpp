#include "json_walk.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "json_space.hpp"
#include "member_path.hpp"
#include "text_problems.hpp"
#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"

// The walker reads a piece once with the parser's on-demand interface, straight into the report's
// records: no intermediate tree is built. Each record has a member table; members may come in any
// order, unknown ones are checked for well-formedness and noted. On a failure the path of the
// offending member is assembled while the failure travels back up through the nested calls, so a
// successful walk spends nothing on paths.

namespace vessa_io::detail {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivity;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileStep;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationKey;
using vessa_profile::CalibrationMeasurement;

// Containers nested deeper than this inside ignored members are refused rather than walked, so
// that a hostile file cannot exhaust the stack. The report itself nests six levels deep.
constexpr int max_depth = 256;

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// The state of one walk over a piece: its bounds, what it notes and, once something failed, what,
// where and in which member.
struct Walker {
  const char* begin = nullptr;
  const char* end = nullptr;
  od::document* document = nullptr;
  WalkNotes* notes = nullptr;
  const WalkOptions* options = nullptr;
  std::string message;
  const char* where = nullptr;
  // The failing member's path, innermost step first. Member names point into the member tables
  // or into the parser's string buffer, which both outlive the walk.
  std::vector<PathStep> path;
};

}  // namespace

std::string found_value(std::string_view token) {
  if (token.empty()) return "nothing";
  const char first = token.front();
  switch (first) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a text";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      break;
  }
  if (first == '-' || (first >= '0' && first <= '9')) return "a number";
  if (first > ' ' && first < 0x7F) return fmt::format("'{}', which starts no JSON value", first);
  return fmt::format("byte 0x{:02x}, which starts no JSON value",
                     static_cast<unsigned>(static_cast<unsigned char>(first)));
}

namespace {

// A number's token without the white space the parser counts to it, cut for display.
[[nodiscard]] std::string shown_number(std::string_view token) {
  token = without_trailing_space(token);
  if (token.size() > 40) return fmt::format("{}...", token.substr(0, 40));
  return std::string(token);
}

bool fail(Walker& walker, const char* where, std::string message) {
  walker.where = where;
  walker.message = std::move(message);
  return false;
}

// Adds the member or element that the failure happened in; returns false to pass it on.
bool within(Walker& walker, std::string_view member) {
  walker.path.push_back(PathStep{member, 0, false});
  return false;
}

bool within(Walker& walker, std::uint64_t index) {
  walker.path.push_back(PathStep{{}, index, true});
  return false;
}

// A failure the parser detected while moving on, placed where it stopped.
bool fail_json(Walker& walker, error_code error) {
  const char* where = nullptr;
  if (walker.document->current_location().get(where) != simdjson::SUCCESS) where = walker.end;
  return fail(walker, where, json_error_text(error));
}

bool fail_type(Walker& walker, od::value& value, std::string_view expected) {
  const std::string_view token = value.raw_json_token();
  return fail(walker, token.data(),
              fmt::format("expected {}, found {}", expected, found_value(token)));
}

// An unsigned integer no larger than `max`. Integers take no fraction, exponent or sign.
bool read_integer(Walker& walker, od::value& value, std::uint64_t max, std::uint64_t& out) {
  const std::string_view expected =
      max == max_u32 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
  if (value.get_uint64().get(out) == simdjson::SUCCESS) {
    if (out <= max) return true;
    return fail(walker, value.raw_json_token().data(),
                fmt::format("{} is above {}; expected {}", out, max, expected));
  }
  // The conversion failed without consuming the value: find out why from its token.
  const std::string_view token = value.raw_json_token();
  const char first = token.empty() ? '\0' : token.front();
  if (first != '-' && (first < '0' || first > '9')) return fail_type(walker, value, expected);
  const std::string number = shown_number(token);
  double ignored = 0.0;
  if (value.get_double().get(ignored) != simdjson::SUCCESS) {
    return fail(walker, token.data(), fmt::format("malformed number {}", number));
  }
  if (first == '-') {
    return fail(walker, token.data(), fmt::format("{} is negative; expected {}", number, expected));
  }
  if (number.find_first_of(".eE") != std::string::npos) {
    return fail(walker, token.data(),
                fmt::format("{} is not a whole number; expected {}", number, expected));
  }
  return fail(walker, token.data(),
              fmt::format("{} is above {}; expected {}", number, max, expected));
}

bool read_u32(Walker& walker, od::value& value, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read_integer(walker, value, max_u32, wide)) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// A string's unescaped contents, valid until the parser is destroyed. The parser has checked
// the whole piece for well-formed UTF-8 before the walk starts.
bool read_text_view(Walker& walker, od::value& value, std::string_view& out) {
  // A text without escapes is its own contents: viewed where it stands, with nothing unescaped.
  // The token runs from its opening quote to the next structural character.
  std::string_view token = value.raw_json_token();
  if (!token.empty() && token.front() == '"') {
    token = without_trailing_space(token);
    if (token.size() >= 2 && token.back() == '"') {
      const std::string_view contents = token.substr(1, token.size() - 2);
      if (contents.find('\\') == std::string_view::npos) {
        out = contents;
        return true;
      }
    }
  }
  const error_code error = value.get_string().get(out);
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE) return fail_type(walker, value, "a text");
  return fail(walker, value.raw_json_token().data(), json_error_text(error));
}

bool read_text(Walker& walker, od::value& value, std::string& out) {
  std::string_view text;
  if (!read_text_view(walker, value, text)) return false;
  out.assign(text);
  return true;
}

bool read_step_kind(Walker& walker, od::value& value, ProfileStepKind& out) {
  std::string_view text;
  if (!read_text_view(walker, value, text)) return false;
  // A report spells kinds as the library names them in results.
  using vessa_profile::StepKind;
  constexpr std::pair<std::string_view, ProfileStepKind> kinds[] = {
      {vessa_profile::kind_name(StepKind::Exchange), ProfileStepKind::Exchange},
      {vessa_profile::kind_name(StepKind::Compute), ProfileStepKind::Compute},
      {vessa_profile::kind_name(StepKind::Synchronization), ProfileStepKind::Synchronization},
      {vessa_profile::kind_name(StepKind::Idle), ProfileStepKind::Idle},
  };
  for (const auto& [name, kind] : kinds) {
    if (text == name) {
      out = kind;
      return true;
    }
  }
  return fail(walker, value.raw_json_token().data(),
              fmt::format("unknown kind {}; expected \"exchange\", \"compute\", "
                          "\"synchronization\" or \"idle\"",
                          quoted(text)));
}

bool read_activity_kind(Walker& walker, od::value& value, ProfileExchangeActivityKind& out) {
  std::string_view text;
  if (!read_text_view(walker, value, text)) return false;
  if (text == "send") {
    out = ProfileExchangeActivityKind::Send;
  } else if (text == "receive") {
    out = ProfileExchangeActivityKind::Receive;
  } else {
    return fail(walker, value.raw_json_token().data(),
                fmt::format("unknown kind {}; expected \"send\" or \"receive\"", quoted(text)));
  }
  return true;
}

// A member that the format does not define, found with its name at `key_start`: noted, or in
// strict mode a failure.
bool unknown_member(Walker& walker, std::string_view name, const char* key_start) {
  if (walker.options->strict) {
    fail(walker, key_start, "unknown member");
    return within(walker, name);
  }
  for (auto& sighting : walker.notes->unknown) {
    if (sighting.name == name) {
      ++sighting.count;
      return true;
    }
  }
  // The path of the first sighting is found after the walk, from its place.
  walker.notes->unknown.push_back(
      {std::string(name), {}, static_cast<std::size_t>(key_start - walker.begin), 1});
  return true;
}

// Walks a value of an ignored member to the end, so that malformed JSON cannot hide in it.
bool skip_value(Walker& walker, od::value& value, int depth) {
  od::json_type type{};
  if (const error_code error = value.type().get(type)) return fail_json(walker, error);
  const std::string_view token = value.raw_json_token();
  switch (type) {
    case od::json_type::object: {
      if (depth >= max_depth)
        return fail(walker, token.data(), json_error_text(simdjson::DEPTH_ERROR));
      od::object object;
      if (const error_code error = value.get_object().get(object)) return fail_json(walker, error);
      for (auto member : object) {
        od::field field;
        if (const error_code error = std::move(member).get(field)) return fail_json(walker, error);
        std::string_view key;
        if (const error_code error = field.unescaped_key().get(key)) {
          return fail_json(walker, error);
        }
        od::value member_value = field.value();
        if (!skip_value(walker, member_value, depth + 1)) return within(walker, key);
      }
      return true;
    }
    case od::json_type::array: {
      if (depth >= max_depth)
        return fail(walker, token.data(), json_error_text(simdjson::DEPTH_ERROR));
      od::array array;
      if (const error_code error = value.get_array().get(array)) return fail_json(walker, error);
      std::uint64_t index = 0;
      for (auto element : array) {
        od::value item;
        if (const error_code error = element.get(item)) return fail_json(walker, error);
        if (!skip_value(walker, item, depth + 1)) return within(walker, index);
        ++index;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view ignored;
      return read_text_view(walker, value, ignored);
    }
    case od::json_type::number: {
      double ignored = 0.0;
      if (value.get_double().get(ignored) == simdjson::SUCCESS) return true;
      return fail(walker, token.data(),
                  fmt::format("malformed or out-of-range number {}", shown_number(token)));
    }
    case od::json_type::boolean: {
      bool ignored = false;
      if (value.get_bool().get(ignored) == simdjson::SUCCESS) return true;
      break;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (value.is_null().get(is_null) == simdjson::SUCCESS && is_null) return true;
      break;
    }
  }
  return fail(walker, token.data(), json_error_text(simdjson::T_ATOM_ERROR));
}

// The members of one kind of record, named by an enumeration `Member` whose values index the
// table, with those that must be present.
template <typename Member, std::size_t N>
struct MemberTable {
  std::array<std::string_view, N> names;
  std::array<bool, N> required{};
};

// The members seen so far in one object, by position in its table.
template <std::size_t N>
using SeenMembers = std::array<bool, N>;

// Fetches the next member of an object and looks its name up in `table`: `index` is its
// position there, or N for an unknown member. The search starts at `index` as given: writers put
// members in the table's order, so the one after the last found mostly matches at once. A member
// given twice is an error.
template <typename Member, std::size_t N>
bool next_member(Walker& walker, simdjson::simdjson_result<od::field> member,
                 const MemberTable<Member, N>& table, SeenMembers<N>& seen, od::field& field,
                 std::string_view& key, std::size_t& index) {
  if (const error_code error = std::move(member).get(field)) return fail_json(walker, error);
  const od::raw_json_string raw_key = field.key();
  // Names are compared in their raw form first, which spares unescaping them; only a name that
  // matches none (unknown, or a known one spelled with escapes) is unescaped and compared again.
  const std::size_t first = index % N;
  std::size_t tried = 0;
  index = first;
  while (tried < N && !raw_key.unsafe_is_equal(table.names[index])) {
    ++tried;
    index = index + 1 == N ? 0 : index + 1;
  }
  if (tried < N) {
    key = table.names[index];
  } else {
    if (const error_code error = field.unescaped_key().get(key)) return fail_json(walker, error);
    index = 0;
    while (index < N && table.names[index] != key) ++index;
    if (index == N) return unknown_member(walker, key, raw_key.raw() - 1);
  }
  if (seen[index]) {
    fail(walker, raw_key.raw() - 1, "member given twice");
    return within(walker, table.names[index]);
  }
  seen[index] = true;
  return true;
}

// Fails on the first required member that `seen` lacks, placed at the object's start.
template <typename Member, std::size_t N>
bool check_required(Walker& walker, const char* start, const MemberTable<Member, N>& table,
                    const SeenMembers<N>& seen) {
  for (std::size_t index = 0; index < N; ++index) {
    if (!table.required[index] || seen[index]) continue;
    fail(walker, start, "required member is missing");
    return within(walker, table.names[index]);
  }
  return true;
}

bool open_object(Walker& walker, od::value& value, od::object& object) {
  const error_code error = value.get_object().get(object);
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE) return fail_type(walker, value, "an object");
  return fail_json(walker, error);
}

// The records that lists hold, each read from one object value.
bool read_record(Walker& walker, od::value& value, ProfileMetadata& out);
bool read_record(Walker& walker, od::value& value, ProfileExchangeActivity& out);
bool read_record(Walker& walker, od::value& value, CycleSample& out);
bool read_record(Walker& walker, od::value& value, TileProfile& out);

// A list of records, reserved at its final size first: counting the elements costs a walk over the
// parser's index of the array, less than growing the list. `read_item(item, out)` appends one.
template <typename T, typename ReadItem>
bool read_list(Walker& walker, od::value& value, std::vector<T>& out, ReadItem read_item) {
  od::array array;
  const error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE) return fail_type(walker, value, "an array");
  if (error != simdjson::SUCCESS) return fail_json(walker, error);
  std::size_t count = 0;
  if (array.count_elements().get(count) == simdjson::SUCCESS) out.reserve(count);
  std::uint64_t index = 0;
  for (auto element : array) {
    od::value item;
    if (const error_code item_error = element.get(item)) return fail_json(walker, item_error);
    if (!read_item(item, out)) return within(walker, index);
    ++index;
  }
  return true;
}

template <typename T>
bool read_list(Walker& walker, od::value& value, std::vector<T>& out) {
  return read_list(walker, value, out, [&](od::value& item, std::vector<T>& list) {
    return read_record(walker, item, list.emplace_back());
  });
}

// Reads one JSON object member by member: `read_member(member, value)` reads a member of the
// table; unknown members are checked for well-formedness and skipped. A failure inside a member
// is reported under the member's name; a missing required member afterwards.
template <typename Member, std::size_t N, typename ReadMember>
bool read_object(Walker& walker, od::value& value, const MemberTable<Member, N>& members,
                 ReadMember read_member) {
  const char* start = value.raw_json_token().data();
  od::object object;
  if (!open_object(walker, value, object)) return false;
  SeenMembers<N> seen{};
  // Where the search for the next member's name starts.
  std::size_t expected = 0;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    std::size_t index = expected;
    if (!next_member(walker, std::move(member), members, seen, field, key, index)) return false;
    expected = index + 1;
    od::value member_value = field.value();
    const bool ok = index < N ? read_member(static_cast<Member>(index), member_value)
                              : skip_value(walker, member_value, 0);
    if (!ok) return within(walker, key);
  }
  return check_required(walker, start, members, seen);
}

enum class MetadataMember : std::uint8_t { Name, Value, Count };
constexpr MemberTable<MetadataMember, 2> metadata_members{{"name", "value"}, {true, true}};

bool read_record(Walker& walker, od::value& value, ProfileMetadata& out) {
  return read_object(walker, value, metadata_members, [&](MetadataMember member, od::value& v) {
    return member == MetadataMember::Name ? read_text(walker, v, out.name)
                                          : read_text(walker, v, out.value);
  });
}

enum class ActivityMember : std::uint8_t { Kind, StartCycle, EndCycle };
constexpr MemberTable<ActivityMember, 3> activity_members{{"kind", "start_cycle", "end_cycle"},
                                                          {true, true, true}};

bool read_record(Walker& walker, od::value& value, ProfileExchangeActivity& out) {
  return read_object(walker, value, activity_members, [&](ActivityMember member, od::value& v) {
    switch (member) {
      case ActivityMember::Kind:
        return read_activity_kind(walker, v, out.kind);
      case ActivityMember::StartCycle:
        return read_u32(walker, v, out.start_cycle);
      case ActivityMember::EndCycle:
        break;
    }
    return read_u32(walker, v, out.end_cycle);
  });
}

enum class StepMember : std::uint8_t {
  LocalIndex,
  Phase,
  Epoch,
  Operation,
  Kind,
  Kernel,
  Metadata,
  ExchangeActivities,
  ExchangeEventCycles,
};
// Only the kind is required: every other member of a step has a natural empty value.
constexpr MemberTable<StepMember, 9> step_members{
    {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata",
     "exchange_activities", "exchange_event_cycles"},
    {false, false, false, false, true, false, false, false, false}};

bool read_record(Walker& walker, od::value& value, ProfileStep& out) {
  return read_object(walker, value, step_members, [&](StepMember member, od::value& v) {
    switch (member) {
      case StepMember::LocalIndex:
        return read_u32(walker, v, out.local_index);
      case StepMember::Phase:
        return read_u32(walker, v, out.phase);
      case StepMember::Epoch:
        return read_u32(walker, v, out.epoch);
      case StepMember::Operation:
        return read_text(walker, v, out.operation);
      case StepMember::Kind:
        return read_step_kind(walker, v, out.kind);
      case StepMember::Kernel:
        return read_text(walker, v, out.kernel);
      case StepMember::Metadata:
        return read_list(walker, v, out.metadata);
      case StepMember::ExchangeActivities:
        return read_list(walker, v, out.exchange_activities);
      case StepMember::ExchangeEventCycles:
        break;
    }
    return read_u32(walker, v, out.exchange_event_cycles);
  });
}

enum class SampleMember : std::uint8_t { Step, StartCycle, EndCycle };
constexpr MemberTable<SampleMember, 3> sample_members{{"step", "start_cycle", "end_cycle"},
                                                      {true, true, true}};

bool read_record(Walker& walker, od::value& value, CycleSample& out) {
  return read_object(walker, value, sample_members, [&](SampleMember member, od::value& v) {
    switch (member) {
      case SampleMember::Step:
        return read_record(walker, v, out.step);
      case SampleMember::StartCycle:
        return read_u32(walker, v, out.start_cycle);
      case SampleMember::EndCycle:
        break;
    }
    return read_u32(walker, v, out.end_cycle);
  });
}

enum class TileMember : std::uint8_t { PhysicalTile, Samples };
constexpr MemberTable<TileMember, 2> tile_members{{"physical_tile", "samples"}, {true, true}};

bool read_record(Walker& walker, od::value& value, TileProfile& out) {
  return read_object(walker, value, tile_members, [&](TileMember member, od::value& v) {
    return member == TileMember::PhysicalTile ? read_u32(walker, v, out.physical_tile)
                                              : read_list(walker, v, out.samples);
  });
}

// A calibration database. Besides the types, the walk checks what calibration guarantees, so that
// every database read writes back to a text that reads back the same: the schema version, kernel
// names, the order of measurements and of their statistics.

// The only schema version of a database so far.
constexpr std::uint32_t calibration_schema_version = 1;

bool read_schema_version(Walker& walker, od::value& value, std::uint32_t& out) {
  if (!read_u32(walker, value, out)) return false;
  if (out == calibration_schema_version) return true;
  return fail(walker, value.raw_json_token().data(),
              fmt::format("unsupported schema version {}; this build reads version {}", out,
                          calibration_schema_version));
}

bool read_kernel(Walker& walker, od::value& value, std::string& out) {
  if (!read_text(walker, value, out)) return false;
  if (!out.empty()) return true;
  return fail(walker, value.raw_json_token().data(), "expected a kernel name, found an empty text");
}

// A key's dimensions: an object of texts, each name once; any names, in any order.
bool read_dimensions(Walker& walker, od::value& value, std::map<std::string, std::string>& out) {
  od::object object;
  if (!open_object(walker, value, object)) return false;
  for (auto member : object) {
    od::field field;
    if (const error_code error = std::move(member).get(field)) return fail_json(walker, error);
    const char* key_start = field.key().raw() - 1;
    std::string_view key;
    if (const error_code error = field.unescaped_key().get(key)) return fail_json(walker, error);
    const auto [entry, added] = out.try_emplace(std::string(key));
    if (!added) {
      fail(walker, key_start, "member given twice");
      return within(walker, key);
    }
    od::value entry_value = field.value();
    if (!read_text(walker, entry_value, entry->second)) return within(walker, key);
  }
  return true;
}

enum class KeyMember : std::uint8_t { Kernel, Dimensions };
// A key without dimensions may leave them out.
constexpr MemberTable<KeyMember, 2> key_members{{"kernel", "dimensions"}, {true, false}};

bool read_record(Walker& walker, od::value& value, CalibrationKey& out) {
  return read_object(walker, value, key_members, [&](KeyMember member, od::value& v) {
    return member == KeyMember::Kernel ? read_kernel(walker, v, out.kernel)
                                       : read_dimensions(walker, v, out.dimensions);
  });
}

// Fails unless `key`, the key of measurement `index` found at `where`, sorts after `previous`,
// the key of the measurement before it (none for the first).
bool check_key_order(Walker& walker, const char* where, const CalibrationKey& key,
                     const CalibrationKey* previous, std::uint64_t index) {
  if (previous == nullptr || *previous < key) return true;
  if (*previous == key) {
    return fail(
        walker, where,
        fmt::format("the same key as measurements[{}]; a key has one measurement only", index - 1));
  }
  return fail(walker, where,
              fmt::format("out of order: this key sorts before that of measurements[{}]; "
                          "measurements come in ascending key order (kernel, then dimensions)",
                          index - 1));
}

enum class MeasurementMember : std::uint8_t {
  Key,
  Samples,
  MinimumCycles,
  MedianCycles,
  P95Cycles,
  MaximumCycles,
};
constexpr MemberTable<MeasurementMember, 6> measurement_members{
    {"key", "samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles"},
    {true, true, true, true, true, true}};

// Fails on the first statistic that lies below the one before it in minimum <= median <= p95 <=
// maximum; `where` holds their values' places in that order.
bool check_statistics(Walker& walker, const CalibrationMeasurement& measurement,
                      const std::array<const char*, 4>& where) {
  const std::array<std::uint32_t, 4> figures{measurement.minimum_cycles, measurement.median_cycles,
                                             measurement.p95_cycles, measurement.maximum_cycles};
  constexpr auto first = static_cast<std::size_t>(MeasurementMember::MinimumCycles);
  for (std::size_t i = 1; i < figures.size(); ++i) {
    if (figures[i] >= figures[i - 1]) continue;
    fail(walker, where[i],
         fmt::format("{} is below {} ({}); expected minimum_cycles <= median_cycles <= "
                     "p95_cycles <= maximum_cycles",
                     figures[i], measurement_members.names[first + i - 1], figures[i - 1]));
    return within(walker, measurement_members.names[first + i]);
  }
  return true;
}

// Measurement `index`, whose predecessor in the list is `previous` (none for the first).
bool read_measurement(Walker& walker, od::value& value, CalibrationMeasurement& out,
                      const CalibrationMeasurement* previous, std::uint64_t index) {
  std::array<const char*, 4> where{};
  const auto read_cycles = [&](od::value& v, std::size_t figure, std::uint32_t& cycles) {
    where.at(figure) = v.raw_json_token().data();
    return read_u32(walker, v, cycles);
  };
  const bool read =
      read_object(walker, value, measurement_members, [&](MeasurementMember member, od::value& v) {
        switch (member) {
          case MeasurementMember::Key: {
            const char* start = v.raw_json_token().data();
            return read_record(walker, v, out.key) &&
                   check_key_order(walker, start, out.key,
                                   previous == nullptr ? nullptr : &previous->key, index);
          }
          case MeasurementMember::Samples:
            if (!read_integer(walker, v, max_u64, out.samples)) return false;
            if (out.samples != 0) return true;
            return fail(walker, v.raw_json_token().data(),
                        "0 is below 1; expected at least one sample");
          case MeasurementMember::MinimumCycles:
            return read_cycles(v, 0, out.minimum_cycles);
          case MeasurementMember::MedianCycles:
            return read_cycles(v, 1, out.median_cycles);
          case MeasurementMember::P95Cycles:
            return read_cycles(v, 2, out.p95_cycles);
          case MeasurementMember::MaximumCycles:
            break;
        }
        return read_cycles(v, 3, out.maximum_cycles);
      });
  return read && check_statistics(walker, out, where);
}

enum class DatabaseMember : std::uint8_t { SchemaVersion, Target, BuildId, ClockHz, Measurements };
constexpr MemberTable<DatabaseMember, 5> database_members{
    {"schema_version", "target", "build_id", "clock_hz", "measurements"},
    {true, true, true, true, true}};

bool read_record(Walker& walker, od::value& value, CalibrationDatabase& out) {
  return read_object(walker, value, database_members, [&](DatabaseMember member, od::value& v) {
    switch (member) {
      case DatabaseMember::SchemaVersion:
        return read_schema_version(walker, v, out.schema_version);
      case DatabaseMember::Target:
        return read_text(walker, v, out.target);
      case DatabaseMember::BuildId:
        return read_text(walker, v, out.build_id);
      case DatabaseMember::ClockHz:
        return read_integer(walker, v, max_u64, out.clock_hz);
      case DatabaseMember::Measurements:
        break;
    }
    return read_list(walker, v, out.measurements,
                     [&](od::value& item, std::vector<CalibrationMeasurement>& list) {
                       const std::uint64_t index = list.size();
                       CalibrationMeasurement& measurement = list.emplace_back();
                       const CalibrationMeasurement* previous =
                           index == 0 ? nullptr : &list[index - 1];
                       return read_measurement(walker, item, measurement, previous, index);
                     });
  });
}

// The failure of a walk, with its place as an offset into the piece.
[[nodiscard]] WalkFailure failure_of(const Walker& walker) {
  const char* where = walker.where == nullptr ? walker.end : walker.where;
  return {walker.message, static_cast<std::size_t>(where - walker.begin), path_text(walker.path)};
}

// Gives the unknown members first seen in this piece their paths.
void place_unknown(std::string_view text, WalkNotes& notes) {
  for (auto& sighting : notes.unknown) {
    if (!sighting.path.empty()) continue;
    sighting.path = member_at(text, sighting.offset + 1);
  }
}

// Walks the piece: `walk(walker, root)` reads the root value. Refusals before the walk are
// placed by a scan of the piece.
template <typename Walk>
std::optional<WalkFailure> walk_piece(const PaddedText& text, WalkNotes* notes,
                                      const WalkOptions& options, Walk walk) {
  od::parser parser;
  od::document document;
  const std::string& bytes = text.bytes();
  const simdjson::padded_string_view view(bytes.data(), text.size(), bytes.size());
  if (const error_code error = parser.iterate(view).get(document)) {
    return refused_text(text.text(), error);
  }
  WalkNotes unused;
  Walker walker{bytes.data(), bytes.data() + text.size(),
                &document,    notes == nullptr ? &unused : notes,
                &options,     {},
                nullptr,      {}};
  od::value root;
  if (const error_code error = document.get_value().get(root)) {
    fail_json(walker, error);
    return failure_of(walker);
  }
  std::optional<WalkFailure> failure;
  if (!walk(walker, root)) failure = failure_of(walker);
  if (notes != nullptr) place_unknown(text.text(), *notes);
  return failure;
}

// Walks the piece's value: `walk(walker, value)` reads it.
template <typename Walk>
std::optional<WalkFailure> walk_bracketed(const BracketedPiece& piece, WalkNotes* notes,
                                          const WalkOptions& options, Walk walk) {
  const std::size_t known = notes == nullptr ? 0 : notes->unknown.size();
  auto failure = walk_piece(piece.padded(), notes, options, [&](Walker& walker, od::value& root) {
    od::array array;
    if (const error_code error = root.get_array().get(array)) return fail_json(walker, error);
    for (auto element : array) {
      od::value value;
      if (const error_code error = element.get(value)) return fail_json(walker, error);
      return walk(walker, value);
    }
    return true;
  });
  if (failure) BracketedPiece::unwrap(*failure);
  if (notes != nullptr) {
    for (std::size_t i = known; i < notes->unknown.size(); ++i) {
      BracketedPiece::strip_wrapping(notes->unknown[i].path);
    }
  }
  return failure;
}

}  // namespace

char* PaddedText::make_room(std::size_t size) {
  const std::size_t room = size + simdjson::SIMDJSON_PADDING;
  if (bytes_.size() < room) bytes_.resize(room);
  size_ = size;
  return bytes_.data();
}

void PaddedText::assign(std::string_view text) { text.copy(make_room(text.size()), text.size()); }

void BracketedPiece::assign(std::string_view value) {
  char* bytes = piece_.make_room(value.size() + 2);
  bytes[0] = '[';
  value.copy(bytes + 1, value.size());
  bytes[value.size() + 1] = ']';
}

void BracketedPiece::strip_wrapping(std::string& path) {
  if (!path.starts_with("[0]")) return;
  path.erase(0, 3);
  if (path.starts_with('.')) path.erase(0, 1);
}

void BracketedPiece::unwrap(WalkFailure& failure) {
  strip_wrapping(failure.path);
  if (failure.offset != no_place && failure.offset != 0) --failure.offset;
}

std::optional<WalkFailure> walk_tile(const PaddedText& text, TileProfile& tile, WalkNotes& notes,
                                     const WalkOptions& options) {
  return walk_piece(text, &notes, options, [&](Walker& walker, od::value& root) {
    return read_record(walker, root, tile);
  });
}

std::optional<WalkFailure> walk_calibration(const PaddedText& text,
                                            vessa_profile::CalibrationDatabase& database,
                                            WalkNotes& notes, const WalkOptions& options) {
  return walk_piece(text, &notes, options, [&](Walker& walker, od::value& root) {
    return read_record(walker, root, database);
  });
}

std::optional<WalkFailure> walk_clock(const BracketedPiece& piece, std::uint64_t& clock) {
  const WalkOptions options;
  return walk_bracketed(piece, nullptr, options, [&](Walker& walker, od::value& value) {
    return read_integer(walker, value, max_u64, clock);
  });
}

std::optional<WalkFailure> walk_ignored(const BracketedPiece& piece, WalkNotes& notes,
                                        const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return skip_value(walker, value, 0);
  });
}

std::optional<WalkFailure> walk_bracketed_tile(const BracketedPiece& piece, TileProfile& tile,
                                               WalkNotes& notes, const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return read_record(walker, value, tile);
  });
}

std::optional<WalkFailure> walk_tile_list(const BracketedPiece& piece,
                                          std::vector<TileProfile>& tiles, WalkNotes& notes,
                                          const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return read_list(walker, value, tiles);
  });
}

std::optional<WalkFailure> walk_name(const BracketedPiece& piece, std::string& name) {
  const WalkOptions options;
  return walk_bracketed(piece, nullptr, options, [&](Walker& walker, od::value& value) {
    return read_text(walker, value, name);
  });
}

}  // namespace vessa_io::detail

#include "vessa_io/report_reader.hpp"

#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"

// The reader walks the text once with the parser's on-demand interface, straight into the
// report's records: no intermediate tree is built. Each record has a member table; members may
// come in any order, unknown ones are checked for well-formedness and dropped. On a failure the
// path of the offending member is assembled while the failure travels back up through the
// nested calls, so a successful read spends nothing on paths.

namespace vessa_io {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivity;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileReport;
using vessa_package::ProfileStep;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;

// Containers nested deeper than this inside ignored members are refused rather than walked, so
// that a hostile file cannot exhaust the stack. The report itself nests six levels deep.
constexpr int max_depth = 256;

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// One step of a member path: a member name or an array index.
struct PathStep {
  std::string_view member;
  std::uint64_t index = 0;
  bool is_index = false;
};

// The state of one walk over a text: the text's bounds and, once something failed, what, where
// and in which member.
struct Reader {
  const char* begin = nullptr;
  const char* end = nullptr;
  od::document* document = nullptr;
  std::string message;
  const char* where = nullptr;
  // The failing member's path, innermost step first. Member names point into the member tables
  // or into the parser's string buffer, which both outlive the walk.
  std::vector<PathStep> path;
};

// Explanations of the parser's error codes, worded for someone fixing the file by hand.
[[nodiscard]] std::string json_error_text(error_code error) {
  switch (error) {
    case simdjson::TAPE_ERROR:
      return "malformed JSON: a comma, colon, brace or bracket is missing or out of place";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "malformed JSON: the text ends inside an object or array";
    case simdjson::NUMBER_ERROR:
      return "malformed number";
    case simdjson::STRING_ERROR:
      return "malformed string: an escape sequence is invalid";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "malformed literal: expected true, false or null";
    case simdjson::DEPTH_ERROR:
      return "objects and arrays are nested too deeply";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8 in a text";
    case simdjson::UNESCAPED_CHARS:
      return "a control character in a text must be escaped";
    case simdjson::UNCLOSED_STRING:
      return "malformed JSON: a text is opened but never closed";
    case simdjson::EMPTY:
      return "no JSON found: the input is empty or only white space";
    case simdjson::CAPACITY:
      return "the input is too large to read (4 GiB at most)";
    case simdjson::MEMALLOC:
      return "out of memory while reading the input";
    default:
      return fmt::format("malformed JSON: {}", simdjson::error_message(error));
  }
}

// What a value is, by the first character of its token, for "expected X, found Y" messages.
[[nodiscard]] std::string found(std::string_view token) {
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

// A number's token without the white space the parser counts to it, cut for display.
[[nodiscard]] std::string shown_number(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  if (token.size() > 40) return fmt::format("{}...", token.substr(0, 40));
  return std::string(token);
}

bool fail(Reader& reader, const char* where, std::string message) {
  reader.where = where;
  reader.message = std::move(message);
  return false;
}

// Adds the member or element that the failure happened in; returns false to pass it on.
bool within(Reader& reader, std::string_view member) {
  reader.path.push_back(PathStep{member, 0, false});
  return false;
}

bool within(Reader& reader, std::uint64_t index) {
  reader.path.push_back(PathStep{{}, index, true});
  return false;
}

// A failure the parser detected while moving on, placed where it stopped.
bool fail_json(Reader& reader, error_code error) {
  const char* where = nullptr;
  if (reader.document->current_location().get(where) != simdjson::SUCCESS) where = reader.end;
  return fail(reader, where, json_error_text(error));
}

bool fail_type(Reader& reader, od::value& value, std::string_view expected) {
  const std::string_view token = value.raw_json_token();
  return fail(reader, token.data(), fmt::format("expected {}, found {}", expected, found(token)));
}

// An unsigned integer no larger than `max`. Integers take no fraction, exponent or sign.
bool read_integer(Reader& reader, od::value& value, std::uint64_t max, std::uint64_t& out) {
  const std::string_view expected =
      max == max_u32 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
  if (value.get_uint64().get(out) == simdjson::SUCCESS) {
    if (out <= max) return true;
    return fail(reader, value.raw_json_token().data(),
                fmt::format("{} is above {}; expected {}", out, max, expected));
  }
  // The conversion failed without consuming the value: find out why from its token.
  const std::string_view token = value.raw_json_token();
  const char first = token.empty() ? '\0' : token.front();
  if (first != '-' && (first < '0' || first > '9')) return fail_type(reader, value, expected);
  const std::string number = shown_number(token);
  double ignored = 0.0;
  if (value.get_double().get(ignored) != simdjson::SUCCESS) {
    return fail(reader, token.data(), fmt::format("malformed number {}", number));
  }
  if (first == '-') {
    return fail(reader, token.data(), fmt::format("{} is negative; expected {}", number, expected));
  }
  if (number.find_first_of(".eE") != std::string::npos) {
    return fail(reader, token.data(),
                fmt::format("{} is not a whole number; expected {}", number, expected));
  }
  return fail(reader, token.data(),
              fmt::format("{} is above {}; expected {}", number, max, expected));
}

bool read_u32(Reader& reader, od::value& value, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read_integer(reader, value, max_u32, wide)) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read_u64(Reader& reader, od::value& value, std::uint64_t& out) {
  return read_integer(reader, value, max_u64, out);
}

// A string's unescaped contents, valid until the parser is destroyed. The parser has checked
// the whole text for well-formed UTF-8 before the walk starts.
bool read_text_view(Reader& reader, od::value& value, std::string_view& out) {
  const error_code error = value.get_string().get(out);
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE) return fail_type(reader, value, "a text");
  return fail(reader, value.raw_json_token().data(), json_error_text(error));
}

bool read_text(Reader& reader, od::value& value, std::string& out) {
  std::string_view text;
  if (!read_text_view(reader, value, text)) return false;
  out.assign(text);
  return true;
}

bool read_step_kind(Reader& reader, od::value& value, ProfileStepKind& out) {
  std::string_view text;
  if (!read_text_view(reader, value, text)) return false;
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
  return fail(reader, value.raw_json_token().data(),
              fmt::format("unknown kind {}; expected \"exchange\", \"compute\", "
                          "\"synchronization\" or \"idle\"",
                          quoted(text)));
}

bool read_activity_kind(Reader& reader, od::value& value, ProfileExchangeActivityKind& out) {
  std::string_view text;
  if (!read_text_view(reader, value, text)) return false;
  if (text == "send") {
    out = ProfileExchangeActivityKind::Send;
  } else if (text == "receive") {
    out = ProfileExchangeActivityKind::Receive;
  } else {
    return fail(reader, value.raw_json_token().data(),
                fmt::format("unknown kind {}; expected \"send\" or \"receive\"", quoted(text)));
  }
  return true;
}

// Walks a value of an ignored member to the end, so that malformed JSON cannot hide in it.
bool skip_value(Reader& reader, od::value& value, int depth) {
  od::json_type type{};
  if (const error_code error = value.type().get(type)) return fail_json(reader, error);
  const std::string_view token = value.raw_json_token();
  switch (type) {
    case od::json_type::object: {
      if (depth >= max_depth)
        return fail(reader, token.data(), json_error_text(simdjson::DEPTH_ERROR));
      od::object object;
      if (const error_code error = value.get_object().get(object)) return fail_json(reader, error);
      for (auto member : object) {
        od::field field;
        if (const error_code error = std::move(member).get(field)) return fail_json(reader, error);
        std::string_view key;
        if (const error_code error = field.unescaped_key().get(key)) {
          return fail_json(reader, error);
        }
        od::value member_value = field.value();
        if (!skip_value(reader, member_value, depth + 1)) return within(reader, key);
      }
      return true;
    }
    case od::json_type::array: {
      if (depth >= max_depth)
        return fail(reader, token.data(), json_error_text(simdjson::DEPTH_ERROR));
      od::array array;
      if (const error_code error = value.get_array().get(array)) return fail_json(reader, error);
      std::uint64_t index = 0;
      for (auto element : array) {
        od::value item;
        if (const error_code error = element.get(item)) return fail_json(reader, error);
        if (!skip_value(reader, item, depth + 1)) return within(reader, index);
        ++index;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view ignored;
      return read_text_view(reader, value, ignored);
    }
    case od::json_type::number: {
      double ignored = 0.0;
      if (value.get_double().get(ignored) == simdjson::SUCCESS) return true;
      return fail(reader, token.data(),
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
  return fail(reader, token.data(), json_error_text(simdjson::T_ATOM_ERROR));
}

// The members of one kind of record, in the bit order of the `seen` masks below.
template <std::size_t N>
struct MemberTable {
  std::array<std::string_view, N> names;
  // Bit i set: names[i] must be present.
  std::uint32_t required = 0;
};

// Fetches the next member of an object and looks its name up in `table`: `index` is its
// position there, or N for an unknown member. A member given twice is an error.
template <std::size_t N>
bool next_member(Reader& reader, simdjson::simdjson_result<od::field> member,
                 const MemberTable<N>& table, std::uint32_t& seen, od::field& field,
                 std::string_view& key, std::size_t& index) {
  if (const error_code error = std::move(member).get(field)) return fail_json(reader, error);
  const od::raw_json_string raw_key = field.key();
  // Names are compared in their raw form first, which spares unescaping them; only a name that
  // matches none (unknown, or a known one spelled with escapes) is unescaped and compared again.
  index = 0;
  while (index < N && !raw_key.unsafe_is_equal(table.names[index])) ++index;
  if (index < N) {
    key = table.names[index];
  } else {
    if (const error_code error = field.unescaped_key().get(key)) return fail_json(reader, error);
    index = 0;
    while (index < N && table.names[index] != key) ++index;
    if (index == N) return true;
  }
  const std::uint32_t bit = std::uint32_t{1} << index;
  if ((seen & bit) != 0) {
    fail(reader, raw_key.raw() - 1, "member given twice");
    return within(reader, table.names[index]);
  }
  seen |= bit;
  return true;
}

// Fails on the first required member that `seen` lacks, placed at the object's start.
template <std::size_t N>
bool check_required(Reader& reader, const char* start, const MemberTable<N>& table,
                    std::uint32_t seen) {
  const std::uint32_t missing = table.required & ~seen;
  if (missing == 0) return true;
  const auto first = static_cast<std::size_t>(std::countr_zero(missing));
  fail(reader, start, "required member is missing");
  return within(reader, table.names[first]);
}

bool open_object(Reader& reader, od::value& value, od::object& object) {
  const error_code error = value.get_object().get(object);
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE) return fail_type(reader, value, "an object");
  return fail_json(reader, error);
}

// The records that lists hold, each read from one object value.
bool read_record(Reader& reader, od::value& value, ProfileMetadata& out);
bool read_record(Reader& reader, od::value& value, ProfileExchangeActivity& out);
bool read_record(Reader& reader, od::value& value, CycleSample& out);
bool read_record(Reader& reader, od::value& value, TileProfile& out);

template <typename T>
bool read_list(Reader& reader, od::value& value, std::vector<T>& out) {
  od::array array;
  const error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE) return fail_type(reader, value, "an array");
  if (error != simdjson::SUCCESS) return fail_json(reader, error);
  std::uint64_t index = 0;
  for (auto element : array) {
    od::value item;
    if (const error_code item_error = element.get(item)) {
      return fail_json(reader, item_error);
    }
    if (!read_record(reader, item, out.emplace_back())) return within(reader, index);
    ++index;
  }
  return true;
}

// Reads one JSON object member by member: `read_member(index, value)` reads the member at
// `index` of `members`; unknown members are checked for well-formedness and skipped. A failure
// inside a member is reported under the member's name; a missing required member afterwards.
template <std::size_t N, typename ReadMember>
bool read_object(Reader& reader, od::value& value, const MemberTable<N>& members,
                 ReadMember read_member) {
  const char* start = value.raw_json_token().data();
  od::object object;
  if (!open_object(reader, value, object)) return false;
  std::uint32_t seen = 0;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    std::size_t index = 0;
    if (!next_member(reader, std::move(member), members, seen, field, key, index)) return false;
    od::value member_value = field.value();
    const bool ok =
        index < N ? read_member(index, member_value) : skip_value(reader, member_value, 0);
    if (!ok) return within(reader, key);
  }
  return check_required(reader, start, members, seen);
}

constexpr MemberTable<2> metadata_members{{"name", "value"}, 0b11};

bool read_record(Reader& reader, od::value& value, ProfileMetadata& out) {
  return read_object(reader, value, metadata_members, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_text(reader, member, out.name);
      default:
        return read_text(reader, member, out.value);
    }
  });
}

constexpr MemberTable<3> activity_members{{"kind", "start_cycle", "end_cycle"}, 0b111};

bool read_record(Reader& reader, od::value& value, ProfileExchangeActivity& out) {
  return read_object(reader, value, activity_members, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_activity_kind(reader, member, out.kind);
      case 1:
        return read_u32(reader, member, out.start_cycle);
      default:
        return read_u32(reader, member, out.end_cycle);
    }
  });
}

// Only the kind is required: every other member of a step has a natural empty value.
constexpr MemberTable<9> step_members{
    {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata",
     "exchange_activities", "exchange_event_cycles"},
    0b000010000};

bool read_record(Reader& reader, od::value& value, ProfileStep& out) {
  return read_object(reader, value, step_members, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_u32(reader, member, out.local_index);
      case 1:
        return read_u32(reader, member, out.phase);
      case 2:
        return read_u32(reader, member, out.epoch);
      case 3:
        return read_text(reader, member, out.operation);
      case 4:
        return read_step_kind(reader, member, out.kind);
      case 5:
        return read_text(reader, member, out.kernel);
      case 6:
        return read_list(reader, member, out.metadata);
      case 7:
        return read_list(reader, member, out.exchange_activities);
      default:
        return read_u32(reader, member, out.exchange_event_cycles);
    }
  });
}

constexpr MemberTable<3> sample_members{{"step", "start_cycle", "end_cycle"}, 0b111};

bool read_record(Reader& reader, od::value& value, CycleSample& out) {
  return read_object(reader, value, sample_members, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_record(reader, member, out.step);
      case 1:
        return read_u32(reader, member, out.start_cycle);
      default:
        return read_u32(reader, member, out.end_cycle);
    }
  });
}

constexpr MemberTable<2> tile_members{{"physical_tile", "samples"}, 0b11};

bool read_record(Reader& reader, od::value& value, TileProfile& out) {
  return read_object(reader, value, tile_members, [&](std::size_t index, od::value& member) {
    switch (index) {
      case 0:
        return read_u32(reader, member, out.physical_tile);
      default:
        return read_list(reader, member, out.samples);
    }
  });
}

constexpr MemberTable<2> report_members{{"clock_hz", "tiles"}, 0b11};

// The first character that is not JSON white space, or `end`.
[[nodiscard]] const char* skip_space(const char* position, const char* end) {
  while (position < end &&
         (*position == ' ' || *position == '\n' || *position == '\r' || *position == '\t')) {
    ++position;
  }
  return position;
}

// The last character that is not JSON white space, or `begin` for an all-space text.
[[nodiscard]] const char* last_non_space(const char* begin, const char* end) {
  while (end > begin && (end[-1] == ' ' || end[-1] == '\n' || end[-1] == '\r' || end[-1] == '\t')) {
    --end;
  }
  return end > begin ? end - 1 : begin;
}

bool read_report(Reader& reader, ProfileReport& out) {
  const char* start = skip_space(reader.begin, reader.end);
  od::object object;
  const error_code error = reader.document->get_object().get(object);
  if (error == simdjson::INCORRECT_TYPE) {
    std::string_view token;
    if (reader.document->raw_json_token().get(token) != simdjson::SUCCESS) token = {};
    return fail(reader, start,
                fmt::format("expected the report to be an object, found {}", found(token)));
  }
  if (error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
    return fail(reader, last_non_space(reader.begin, reader.end),
                "malformed JSON: the text must end with the '}' that closes the report object");
  }
  if (error != simdjson::SUCCESS) return fail_json(reader, error);
  std::uint32_t seen = 0;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    std::size_t index = 0;
    if (!next_member(reader, std::move(member), report_members, seen, field, key, index)) {
      return false;
    }
    od::value member_value = field.value();
    bool ok = true;
    switch (index) {
      case 0:
        ok = read_u64(reader, member_value, out.clock_hz);
        break;
      case 1:
        ok = read_list(reader, member_value, out.tiles);
        break;
      default:
        ok = skip_value(reader, member_value, 0);
        break;
    }
    if (!ok) return within(reader, key);
  }
  if (!check_required(reader, start, report_members, seen)) return false;
  const char* rest = nullptr;
  if (reader.document->current_location().get(rest) == simdjson::SUCCESS) {
    return fail(reader, rest, "malformed JSON: more text follows the report object");
  }
  return true;
}

// --- Errors the parser finds before the walk: bad bytes in the text ---------------------------

enum class TextProblemKind : std::uint8_t {
  InvalidUtf8,       // inside a text
  StrayByte,         // not UTF-8, outside every text
  ControlCharacter,  // unescaped, inside a text
  UnclosedString,
};

struct TextProblem {
  std::size_t offset = 0;
  TextProblemKind kind = TextProblemKind::InvalidUtf8;
};

// The first byte that keeps the text from being scanned: one that is not well-formed UTF-8, an
// unescaped control character inside a string, or the opening quote of a string that never
// closes. With `repair`, every such byte before the end (not only the first) is overwritten
// with '?', which leaves a text that the parser accepts if nothing else is wrong with it.
[[nodiscard]] std::optional<TextProblem> scan_text(std::string& text, bool repair) {
  std::optional<TextProblem> first;
  const auto note = [&](std::size_t offset, TextProblemKind kind) {
    if (!first) first = TextProblem{offset, kind};
    if (repair) text[offset] = '?';
  };
  bool in_string = false;
  std::size_t string_start = 0;
  std::size_t position = 0;
  while (position < text.size() && (repair || !first)) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, position);
      if (length == 0) {
        note(position, in_string ? TextProblemKind::InvalidUtf8 : TextProblemKind::StrayByte);
        ++position;
      } else {
        position += length;
      }
      continue;
    }
    if (!in_string) {
      if (byte == '"') {
        in_string = true;
        string_start = position;
      }
    } else if (byte == '"') {
      in_string = false;
    } else if (byte == '\\') {
      // An escape is one ASCII character; anything else after the backslash is left to the
      // UTF-8 check above.
      if (position + 1 < text.size() && static_cast<unsigned char>(text[position + 1]) < 0x80) {
        ++position;
      }
    } else if (byte < 0x20) {
      note(position, TextProblemKind::ControlCharacter);
    }
    ++position;
  }
  if (in_string && !first) first = TextProblem{string_start, TextProblemKind::UnclosedString};
  return first;
}

enum class Locate : std::uint8_t { Inside, After, Broken };

// Whether `target` lies inside `value` (then `reader.path` leads from `value` down to the
// innermost member holding it), after it, or whether the walk broke down first.
Locate locate(Reader& reader, od::value& value, const char* target, int depth) {
  od::json_type type{};
  if (depth >= max_depth || value.type().get(type) != simdjson::SUCCESS) return Locate::Broken;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return Locate::Broken;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (std::move(member).get(field) != simdjson::SUCCESS) return Locate::Broken;
      if (target < field.key().raw() - 1) return Locate::Inside;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return Locate::Broken;
      od::value member_value = field.value();
      if (target < member_value.raw_json_token().data()) {
        within(reader, key);
        return Locate::Inside;
      }
      const Locate inner = locate(reader, member_value, target, depth + 1);
      if (inner == Locate::Inside) within(reader, key);
      if (inner != Locate::After) return inner;
    }
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return Locate::Broken;
    std::uint64_t index = 0;
    for (auto element : array) {
      od::value item;
      if (element.get(item) != simdjson::SUCCESS) return Locate::Broken;
      if (target < item.raw_json_token().data()) return Locate::Inside;
      const Locate inner = locate(reader, item, target, depth + 1);
      if (inner == Locate::Inside) within(reader, index);
      if (inner != Locate::After) return inner;
      ++index;
    }
  } else {
    const std::string_view token = value.raw_json_token();
    return target < token.data() + token.size() ? Locate::Inside : Locate::After;
  }
  const char* now = nullptr;
  if (reader.document->current_location().get(now) != simdjson::SUCCESS) now = reader.end;
  return target < now ? Locate::Inside : Locate::After;
}

// --- Turning a failure into a ReadError ---------------------------------------------------------

[[nodiscard]] bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// "tiles[3].samples[17].step.kind"; names that are not identifiers are written ["like this"].
[[nodiscard]] std::string path_text(const std::vector<PathStep>& innermost_first) {
  std::string out;
  for (auto step = innermost_first.rbegin(); step != innermost_first.rend(); ++step) {
    if (step->is_index) {
      out += fmt::format("[{}]", step->index);
    } else if (is_identifier(step->member)) {
      if (!out.empty()) out += '.';
      out += step->member;
    } else {
      out += fmt::format("[{}]", quoted(step->member));
    }
  }
  return out;
}

// Sets the error's line and column (in characters, both from 1) for a byte offset.
void set_place(ReadError& error, std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  error.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = 1 + character_count(before.substr(line_start));
}

// The path of the member that holds `offset`, found by walking a repaired copy of the text.
[[nodiscard]] std::string path_at(const std::string& text, std::size_t offset) {
  std::string repaired;
  repaired.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  repaired = text;
  if (scan_text(repaired, true)) {
    // Only a string that never closes is left; nothing after it can be walked.
    if (scan_text(repaired, false)) return {};
  }
  od::parser parser;
  od::document document;
  const simdjson::padded_string_view view(repaired.data(), repaired.size(), repaired.capacity());
  if (parser.iterate(view).get(document) != simdjson::SUCCESS) return {};
  Reader reader;
  reader.begin = repaired.data();
  reader.end = repaired.data() + repaired.size();
  reader.document = &document;
  od::value root;
  if (document.get_value().get(root) != simdjson::SUCCESS) return {};
  if (locate(reader, root, repaired.data() + offset, 0) != Locate::Inside) return {};
  return path_text(reader.path);
}

// A text the parser refused before the walk: find the offending byte ourselves.
[[nodiscard]] ReadError text_error(std::string_view name, const std::string& text,
                                   error_code error) {
  ReadError result{std::string(name), 0, 0, {}, json_error_text(error)};
  if (error == simdjson::EMPTY) {
    set_place(result, text, text.size());
    return result;
  }
  std::string copy = text;
  const std::optional<TextProblem> problem = scan_text(copy, false);
  if (!problem) return result;
  set_place(result, text, problem->offset);
  switch (problem->kind) {
    case TextProblemKind::InvalidUtf8:
      result.message = json_error_text(simdjson::UTF8_ERROR);
      result.path = path_at(text, problem->offset);
      break;
    case TextProblemKind::StrayByte:
      result.message =
          fmt::format("malformed JSON: byte 0x{:02x} outside a text",
                      static_cast<unsigned>(static_cast<unsigned char>(text[problem->offset])));
      break;
    case TextProblemKind::ControlCharacter:
      // A line break inside a text mostly means a closing quote is missing.
      result.message = text[problem->offset] == '\n' || text[problem->offset] == '\r'
                           ? "a text runs past the end of its line: a closing quote is "
                             "missing, or a line break is not escaped"
                           : json_error_text(simdjson::UNESCAPED_CHARS);
      result.path = path_at(text, problem->offset);
      break;
    case TextProblemKind::UnclosedString:
      result.message = json_error_text(simdjson::UNCLOSED_STRING);
      break;
  }
  return result;
}

[[nodiscard]] std::variant<ProfileReport, ReadError> parse_padded(std::string_view name,
                                                                  const std::string& text) {
  od::parser parser;
  od::document document;
  const simdjson::padded_string_view view(text.data(), text.size(), text.capacity());
  if (const error_code error = parser.iterate(view).get(document)) {
    return text_error(name, text, error);
  }
  Reader reader;
  reader.begin = text.data();
  reader.end = text.data() + text.size();
  reader.document = &document;
  ProfileReport report;
  if (read_report(reader, report)) return report;
  ReadError result{std::string(name), 0, 0, path_text(reader.path), std::move(reader.message)};
  const char* where = reader.where == nullptr ? reader.end : reader.where;
  set_place(result, text, static_cast<std::size_t>(where - reader.begin));
  return result;
}

// Asks for transparent huge pages on the whole 2 MiB pages inside a buffer that is about to be
// filled. Where the system grants them on request, reading a file of hundreds of megabytes takes
// a few hundred page faults instead of one per 4 KiB page; elsewhere the request does nothing.
void prefer_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const std::size_t head = static_cast<std::size_t>((huge_page - address % huge_page) % huge_page);
  if (size <= head) return;
  const std::size_t length = (size - head) - (size - head) % huge_page;
  if (length != 0) ::madvise(data + head, length, MADV_HUGEPAGE);
}

}  // namespace

std::string describe(const ReadError& error) {
  std::string out = error.file;
  if (error.line != 0) out += fmt::format(":{}:{}", error.line, error.column);
  out += ": ";
  if (!error.path.empty()) out += fmt::format("{}: ", error.path);
  out += error.message;
  return out;
}

std::variant<ReportText, ReadError> load_report_text(const std::string& path) {
  ReportText result;
  const bool standard_input = path == "-";
  result.name = standard_input ? std::string("<stdin>") : path;
  std::FILE* file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return ReadError{result.name, 0, 0, {}, fmt::format("cannot open: {}", std::strerror(errno))};
  }
  // A regular file is read in one go into a buffer of its size; anything else grows as it comes.
  std::size_t capacity = std::size_t{1} << 16;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // One spare byte lets the read see the end of the file; the padding is what the parser needs.
    capacity = static_cast<std::size_t>(status.st_size) + 1 + simdjson::SIMDJSON_PADDING;
  }
  std::string& bytes = result.bytes;
  bytes.reserve(capacity);
  prefer_huge_pages(bytes.data(), bytes.capacity());
  std::size_t used = 0;
  bool failed = false;
  for (;;) {
    if (used == bytes.size()) bytes.resize(std::max(capacity, 2 * bytes.size()));
    const std::size_t count = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
    used += count;
    if (count == 0 || std::feof(file) != 0 || std::ferror(file) != 0) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  const int read_errno = errno;
  if (!standard_input) std::fclose(file);
  if (failed) {
    return ReadError{
        result.name, 0, 0, {}, fmt::format("cannot read: {}", std::strerror(read_errno))};
  }
  bytes.resize(used);
  bytes.reserve(used + simdjson::SIMDJSON_PADDING);
  return result;
}

std::variant<ProfileReport, ReadError> parse_report(std::string_view name,
                                                    const std::string& text) {
  if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
    return parse_padded(name, text);
  }
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  return parse_padded(name, padded);
}

std::variant<ProfileReport, ReadError> read_report_file(const std::string& path) {
  auto text = load_report_text(path);
  if (auto* error = std::get_if<ReadError>(&text)) return std::move(*error);
  const auto& loaded = std::get<ReportText>(text);
  return parse_report(loaded.name, loaded.bytes);
}

}  // namespace vessa_io

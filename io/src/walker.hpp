// The machinery of walking a piece with the JSON parser's on-demand interface, shared by the
// walks of both schemas (reports and calibration databases): the walk's state, failures and the
// paths they are found in, the reading of integers and texts, the skipping of unknown members,
// and objects read member by member through a table of their members.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_walk.hpp"
#include "member_path.hpp"
#include "text_problems.hpp"

namespace vessa_io::detail {

namespace od = simdjson::ondemand;

inline constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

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

// Notes a failure at `where`; returns false to end the walk.
bool fail(Walker& walker, const char* where, std::string message);

// Adds the member or element that the failure happened in; returns false to pass it on.
bool within(Walker& walker, std::string_view member);
bool within(Walker& walker, std::uint64_t index);

// A failure the parser detected while moving on, placed where it stopped.
bool fail_json(Walker& walker, simdjson::error_code error);

// "expected X, found Y" for `value`.
bool fail_type(Walker& walker, od::value& value, std::string_view expected);

// An unsigned integer no larger than `max`. Integers take no fraction, exponent or sign.
bool read_integer(Walker& walker, od::value& value, std::uint64_t max, std::uint64_t& out);
bool read_u32(Walker& walker, od::value& value, std::uint32_t& out);

// A string's unescaped contents, valid until the parser is destroyed; or a copy of them.
bool read_text_view(Walker& walker, od::value& value, std::string_view& out);
bool read_text(Walker& walker, od::value& value, std::string& out);

// A member that the format does not define, found with its name at `key_start` in an object
// whose unknown members so far are `in_object`: noted, or a failure in strict mode or when the
// object has held it before.
bool unknown_member(Walker& walker, std::string_view name, const char* key_start,
                    NameIndex& in_object);

// Walks a value of an ignored member to the end, so that malformed JSON cannot hide in it.
bool skip_value(Walker& walker, od::value& value, int depth);

// Opens `value` as an object; "expected an object" when it is something else.
bool open_object(Walker& walker, od::value& value, od::object& object);

// The failure of a walk, with its place as an offset into the piece.
[[nodiscard]] WalkFailure failure_of(const Walker& walker);

// Gives the unknown members that the walk of `text` noted, from `first` on, their paths, by one
// more walk over the piece up to the last of them.
void place_unknown(const PaddedText& text, WalkNotes& notes, std::size_t first);

// A member of a record: its name, and whether it must be present.
struct MemberRow {
  std::string_view name;
  bool required = false;
};

// The members of one kind of record, a row for each value of an enumeration `Member` in its
// order, so that a member's value indexes its row.
template <typename Member, std::size_t N>
struct MemberTable {
  std::array<MemberRow, N> rows;

  // Whether `last`, the enumeration's last value, names the last row: one row per member. Each
  // table is checked with it as it is defined.
  [[nodiscard]] static constexpr bool fits(Member last) noexcept {
    return static_cast<std::size_t>(last) + 1 == N;
  }
};

// The members seen so far in one object: the known ones by position in its table, and the names
// of the unknown ones, which may not come twice either.
template <std::size_t N>
struct SeenMembers {
  std::array<bool, N> known{};
  NameIndex unknown;
};

// Fetches the next member of an object and looks its name up in `table`: `index` is its
// position there, or N for an unknown member. The search starts at `index` as given: writers put
// members in the table's order, so the one after the last found mostly matches at once. A member
// given twice is an error.
template <typename Member, std::size_t N>
bool next_member(Walker& walker, simdjson::simdjson_result<od::field> member,
                 const MemberTable<Member, N>& table, SeenMembers<N>& seen, od::field& field,
                 std::string_view& key, std::size_t& index) {
  if (const simdjson::error_code error = std::move(member).get(field)) {
    return fail_json(walker, error);
  }
  const od::raw_json_string raw_key = field.key();
  // Names are compared in their raw form first, which spares unescaping them; only a name that
  // matches none (unknown, or a known one spelled with escapes) is unescaped and compared again.
  const std::size_t first = index % N;
  std::size_t tried = 0;
  index = first;
  while (tried < N && !raw_key.unsafe_is_equal(table.rows[index].name)) {
    ++tried;
    index = index + 1 == N ? 0 : index + 1;
  }
  if (tried < N) {
    key = table.rows[index].name;
  } else {
    if (const simdjson::error_code error = field.unescaped_key().get(key)) {
      return fail_json(walker, error);
    }
    index = 0;
    while (index < N && table.rows[index].name != key) ++index;
    if (index == N) return unknown_member(walker, key, raw_key.raw() - 1, seen.unknown);
  }
  if (seen.known[index]) {
    fail(walker, raw_key.raw() - 1, "member given twice");
    return within(walker, table.rows[index].name);
  }
  seen.known[index] = true;
  return true;
}

// Fails on the first required member that `seen` lacks, placed at the object's start.
template <typename Member, std::size_t N>
bool check_required(Walker& walker, const char* start, const MemberTable<Member, N>& table,
                    const SeenMembers<N>& seen) {
  for (std::size_t index = 0; index < N; ++index) {
    if (!table.rows[index].required || seen.known[index]) continue;
    fail(walker, start, "required member is missing");
    return within(walker, table.rows[index].name);
  }
  return true;
}

// A list of records, reserved at its final size first: counting the elements costs a walk over the
// parser's index of the array, less than growing the list. `read_item(item, out)` appends one.
template <typename T, typename ReadItem>
bool read_list(Walker& walker, od::value& value, std::vector<T>& out, ReadItem read_item) {
  od::array array;
  const simdjson::error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE) return fail_type(walker, value, "an array");
  if (error != simdjson::SUCCESS) return fail_json(walker, error);
  std::size_t count = 0;
  if (array.count_elements().get(count) == simdjson::SUCCESS) out.reserve(count);
  std::uint64_t index = 0;
  for (auto element : array) {
    od::value item;
    if (const simdjson::error_code item_error = element.get(item)) {
      return fail_json(walker, item_error);
    }
    if (!read_item(item, out)) return within(walker, index);
    ++index;
  }
  return true;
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
  SeenMembers<N> seen;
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

// Walks the piece: `walk(walker, root)` reads the root value. Refusals before the walk are
// placed by a scan of the piece.
template <typename Walk>
std::optional<WalkFailure> walk_piece(const PaddedText& text, WalkNotes* notes,
                                      const WalkOptions& options, Walk walk) {
  od::parser parser;
  od::document document;
  const std::string& bytes = text.bytes();
  const simdjson::padded_string_view view(bytes.data(), text.size(), bytes.size());
  if (const simdjson::error_code error = parser.iterate(view).get(document)) {
    return refused_text(text.text(), error);
  }
  WalkNotes unused;
  Walker walker{bytes.data(), bytes.data() + text.size(),
                &document,    notes == nullptr ? &unused : notes,
                &options,     {},
                nullptr,      {}};
  od::value root;
  if (const simdjson::error_code error = document.get_value().get(root)) {
    fail_json(walker, error);
    return failure_of(walker);
  }
  const std::size_t first_new = walker.notes->unknown.size();
  if (!walk(walker, root)) return failure_of(walker);
  // A failed walk's notes are not used.
  place_unknown(text, *walker.notes, first_new);
  return std::nullopt;
}

// Walks the piece's value: `walk(walker, value)` reads it.
template <typename Walk>
std::optional<WalkFailure> walk_bracketed(const BracketedPiece& piece, WalkNotes* notes,
                                          const WalkOptions& options, Walk walk) {
  const std::size_t known = notes == nullptr ? 0 : notes->unknown.size();
  auto failure = walk_piece(piece.padded(), notes, options, [&](Walker& walker, od::value& root) {
    od::array array;
    if (const simdjson::error_code error = root.get_array().get(array)) {
      return fail_json(walker, error);
    }
    for (auto element : array) {
      od::value value;
      if (const simdjson::error_code error = element.get(value)) return fail_json(walker, error);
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

}  // namespace vessa_io::detail

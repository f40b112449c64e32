#include "json_walk.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <cstdint>
#include <utility>

#include "json_space.hpp"
#include "member_path.hpp"
#include "text_problems.hpp"
#include "walker.hpp"

// The walker reads a piece once with the parser's on-demand interface, straight into the report's
// records: no intermediate tree is built. Each record has a member table; members may come in any
// order, unknown ones are checked for well-formedness and noted. On a failure the path of the
// offending member is assembled while the failure travels back up through the nested calls, so a
// successful walk spends nothing on paths.

namespace vessa_io::detail {

namespace {

using simdjson::error_code;

// Containers nested deeper than this inside ignored members are refused rather than walked, so
// that a hostile file cannot exhaust the stack. The report itself nests six levels deep.
constexpr int max_depth = 256;

// A number's token without the white space the parser counts to it, cut for display.
[[nodiscard]] std::string shown_number(std::string_view token) {
  token = without_trailing_space(token);
  if (token.size() > 40) return fmt::format("{}...", token.substr(0, 40));
  return std::string(token);
}

// Whether `token` is a number as JSON writes them: an optional minus, an integer part without
// leading zeros, then an optional fraction and exponent, each with at least one digit.
[[nodiscard]] bool is_json_number(std::string_view token) noexcept {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
    return at - start;
  };
  if (at < token.size() && token[at] == '-') ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return false;
  }
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == token.size();
}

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

bool fail(Walker& walker, const char* where, std::string message) {
  walker.where = where;
  walker.message = std::move(message);
  return false;
}

bool within(Walker& walker, std::string_view member) {
  walker.path.push_back(PathStep{member, 0, false});
  return false;
}

bool within(Walker& walker, std::uint64_t index) {
  walker.path.push_back(PathStep{{}, index, true});
  return false;
}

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

bool read_integer(Walker& walker, od::value& value, std::uint64_t max, std::uint64_t& out) {
  const std::string_view expected =
      max == max_u32 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
  if (value.get_uint64().get(out) == simdjson::SUCCESS) {
    if (out <= max) return true;
    return fail(walker, value.raw_json_token().data(),
                fmt::format("{} is above {}; expected {}", out, max, expected));
  }
  // The conversion failed without consuming the value: find out why from its token.
  const std::string_view token = without_trailing_space(value.raw_json_token());
  const char first = token.empty() ? '\0' : token.front();
  if (first != '-' && (first < '0' || first > '9')) return fail_type(walker, value, expected);
  const std::string number = shown_number(token);
  if (!is_json_number(token)) {
    return fail(walker, token.data(), fmt::format("malformed number {}", number));
  }
  if (first == '-') {
    return fail(walker, token.data(), fmt::format("{} is negative; expected {}", number, expected));
  }
  const std::size_t exponent = token.find_first_of("eE");
  if (token.find('.') != std::string_view::npos || exponent != std::string_view::npos) {
    // A value above the range is too large rather than not whole, even beyond a double's range
    // (1e400); one too small for a double (1e-400) is not whole.
    double magnitude = 0.0;
    const bool above = value.get_double().get(magnitude) == simdjson::SUCCESS
                           ? magnitude > static_cast<double>(max)
                           : exponent != std::string_view::npos && token[exponent + 1] != '-';
    if (!above) {
      return fail(walker, token.data(),
                  fmt::format("{} is not a whole number; expected {}", number, expected));
    }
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

// The parser has checked the whole piece for well-formed UTF-8 before the walk starts.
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

bool unknown_member(Walker& walker, std::string_view name, const char* key_start,
                    NameIndex& in_object) {
  if (walker.options->strict) {
    fail(walker, key_start, "unknown member");
    return within(walker, name);
  }
  if (!in_object.find_or_add(name, 0).second) {
    fail(walker, key_start, "member given twice");
    return within(walker, name);
  }
  WalkNotes& notes = *walker.notes;
  const auto [position, added] = notes.index.find_or_add(name, notes.unknown.size());
  if (!added) {
    ++notes.unknown[position].count;
    return true;
  }
  // The path of the first sighting is found after the walk, from its place.
  notes.unknown.push_back(
      {std::string(name), {}, static_cast<std::size_t>(key_start - walker.begin), 1});
  return true;
}

bool skip_value(Walker& walker, od::value& value, int depth) {
  od::json_type type{};
  if (const error_code error = value.type().get(type)) return fail_json(walker, error);
  const std::string_view token = value.raw_json_token();
  const bool container = type == od::json_type::object || type == od::json_type::array;
  if (container && depth >= max_depth) {
    return fail(walker, token.data(), json_error_text(simdjson::DEPTH_ERROR));
  }
  switch (type) {
    case od::json_type::object: {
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
      // Any number JSON allows, however large or long: an unknown member only has to be
      // well-formed.
      const std::string_view number = without_trailing_space(token);
      if (is_json_number(number)) return true;
      return fail(walker, token.data(), fmt::format("malformed number {}", shown_number(number)));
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

bool open_object(Walker& walker, od::value& value, od::object& object) {
  const error_code error = value.get_object().get(object);
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE) return fail_type(walker, value, "an object");
  return fail_json(walker, error);
}

[[nodiscard]] WalkFailure failure_of(const Walker& walker) {
  const char* where = walker.where == nullptr ? walker.end : walker.where;
  return {walker.message, static_cast<std::size_t>(where - walker.begin), path_text(walker.path)};
}

namespace {

// A walk over a piece that meets its keys in file order, giving each sighting whose offset is a
// key's the path of that key; sightings are in file order too, so one walk places them all.
struct KeySearch {
  const char* begin = nullptr;
  std::vector<UnknownSighting>* sightings = nullptr;
  // The next sighting to place.
  std::size_t next = 0;
  // The path down to the value in hand, outermost step first.
  std::vector<PathStep> path;
};

// Walks `value`; false once every sighting is placed (or the walk broke down).
bool place_keys(KeySearch& search, od::value& value) {
  od::json_type type{};
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (std::move(member).get(field) != simdjson::SUCCESS) return false;
      const auto offset = static_cast<std::size_t>(field.key().raw() - 1 - search.begin);
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
      search.path.push_back(PathStep{key, 0, false});
      auto& sightings = *search.sightings;
      for (; search.next < sightings.size() && sightings[search.next].offset <= offset;
           ++search.next) {
        if (sightings[search.next].offset != offset) continue;
        sightings[search.next].path =
            path_text(std::vector<PathStep>(search.path.rbegin(), search.path.rend()));
      }
      if (search.next == sightings.size()) return false;
      od::value member_value = field.value();
      if (!place_keys(search, member_value)) return false;
      search.path.pop_back();
    }
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    std::uint64_t index = 0;
    for (auto element : array) {
      od::value item;
      if (element.get(item) != simdjson::SUCCESS) return false;
      search.path.push_back(PathStep{{}, index++, true});
      if (!place_keys(search, item)) return false;
      search.path.pop_back();
    }
  }
  return true;
}

}  // namespace

void place_unknown(const PaddedText& text, WalkNotes& notes, std::size_t first) {
  if (first == notes.unknown.size()) return;
  od::parser parser;
  od::document document;
  const std::string& bytes = text.bytes();
  const simdjson::padded_string_view view(bytes.data(), text.size(), bytes.size());
  od::value root;
  if (parser.iterate(view).get(document) != simdjson::SUCCESS ||
      document.get_value().get(root) != simdjson::SUCCESS) {
    return;
  }
  KeySearch search{bytes.data(), &notes.unknown, first, {}};
  static_cast<void>(place_keys(search, root));
}

std::pair<std::size_t, bool> NameIndex::find_or_add(std::string_view name, std::size_t next) {
  if (const auto found = positions_.find(name); found != positions_.end()) {
    return {found->second, false};
  }
  positions_.emplace(std::string(name), next);
  return {next, true};
}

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

std::optional<WalkFailure> walk_ignored(const BracketedPiece& piece, WalkNotes& notes,
                                        const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return skip_value(walker, value, 0);
  });
}

std::optional<WalkFailure> walk_name(const BracketedPiece& piece, std::string& name) {
  const WalkOptions options;
  return walk_bracketed(piece, nullptr, options, [&](Walker& walker, od::value& value) {
    return read_text(walker, value, name);
  });
}

}  // namespace vessa_io::detail

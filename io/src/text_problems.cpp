#include "text_problems.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "member_path.hpp"
#include "vessa_io/text.hpp"

namespace vessa_io::detail {

namespace {

namespace od = simdjson::ondemand;

// Containers nested deeper than this are not walked when looking for a member.
constexpr int max_depth = 256;

enum class ProblemKind : std::uint8_t {
  InvalidUtf8,       // inside a text
  StrayByte,         // not UTF-8, outside every text
  ControlCharacter,  // unescaped, inside a text
  UnclosedString,
};

struct Problem {
  std::size_t offset = 0;
  ProblemKind kind = ProblemKind::InvalidUtf8;
};

// The first byte that keeps the text from being scanned: one that is not well-formed UTF-8, an
// unescaped control character inside a string, or the opening quote of a string that never
// closes. With `repair`, every such byte before the end (not only the first) is overwritten
// with '?', which leaves a text that the parser accepts if nothing else is wrong with it.
[[nodiscard]] std::optional<Problem> scan_text(std::string& text, bool repair) {
  std::optional<Problem> first;
  const auto note = [&](std::size_t offset, ProblemKind kind) {
    if (!first) first = Problem{offset, kind};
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
        note(position, in_string ? ProblemKind::InvalidUtf8 : ProblemKind::StrayByte);
        ++position;
      } else {
        position += length;
      }
      continue;
    }
    if (byte == '\\') {
      // An escape is one ASCII character; anything else after the backslash is left to the
      // UTF-8 check above. A backslash escapes outside texts too, as the parser and the reader's
      // scan have it, so that all three agree on where texts begin and end.
      if (position + 1 < text.size() && static_cast<unsigned char>(text[position + 1]) < 0x80) {
        ++position;
        // A control character is refused in a text even after a backslash.
        if (in_string && static_cast<unsigned char>(text[position]) < 0x20) {
          note(position, ProblemKind::ControlCharacter);
        }
      }
    } else if (!in_string) {
      if (byte == '"') {
        in_string = true;
        string_start = position;
      }
    } else if (byte == '"') {
      in_string = false;
    } else if (byte < 0x20) {
      note(position, ProblemKind::ControlCharacter);
    }
    ++position;
  }
  if (in_string && !first) first = Problem{string_start, ProblemKind::UnclosedString};
  return first;
}

// The walk that looks for the member holding a byte.
struct Search {
  od::document* document = nullptr;
  const char* end = nullptr;
  // Innermost first.
  std::vector<PathStep> path;
};

enum class Found : std::uint8_t { Inside, After, Broken };

// Whether `target` lies inside `value` (then `search.path` leads from `value` down to the
// innermost member holding it), after it, or whether the walk broke down first.
Found find_member(Search& search, od::value& value, const char* target, int depth) {
  od::json_type type{};
  if (depth >= max_depth || value.type().get(type) != simdjson::SUCCESS) return Found::Broken;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return Found::Broken;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (std::move(member).get(field) != simdjson::SUCCESS) return Found::Broken;
      if (target < field.key().raw() - 1) return Found::Inside;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return Found::Broken;
      od::value member_value = field.value();
      if (target < member_value.raw_json_token().data()) {
        search.path.push_back(PathStep{key, 0, false});
        return Found::Inside;
      }
      const Found inner = find_member(search, member_value, target, depth + 1);
      if (inner == Found::Inside) search.path.push_back(PathStep{key, 0, false});
      if (inner != Found::After) return inner;
    }
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return Found::Broken;
    std::uint64_t index = 0;
    for (auto element : array) {
      od::value item;
      if (element.get(item) != simdjson::SUCCESS) return Found::Broken;
      if (target < item.raw_json_token().data()) return Found::Inside;
      const Found inner = find_member(search, item, target, depth + 1);
      if (inner == Found::Inside) search.path.push_back(PathStep{{}, index, true});
      if (inner != Found::After) return inner;
      ++index;
    }
  } else {
    const std::string_view token = value.raw_json_token();
    return target < token.data() + token.size() ? Found::Inside : Found::After;
  }
  const char* now = nullptr;
  if (search.document->current_location().get(now) != simdjson::SUCCESS) now = search.end;
  return target < now ? Found::Inside : Found::After;
}

}  // namespace

std::string member_at(std::string_view text, std::size_t offset) {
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
  Search search{&document, repaired.data() + repaired.size(), {}};
  od::value root;
  if (document.get_value().get(root) != simdjson::SUCCESS) return {};
  if (find_member(search, root, repaired.data() + offset, 0) != Found::Inside) return {};
  return path_text(search.path);
}

std::string json_error_text(simdjson::error_code error) {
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
      return "a part of the input is too large to read (4 GiB at most)";
    case simdjson::MEMALLOC:
      return "out of memory while reading the input";
    default:
      return fmt::format("malformed JSON: {}", simdjson::error_message(error));
  }
}

WalkFailure refused_text(std::string_view text, simdjson::error_code error) {
  // Running out of memory is no fault of the text: it goes on as the failed allocation it is,
  // which the readers turn into their out-of-memory error.
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  WalkFailure failure{json_error_text(error), text.size(), {}};
  if (error == simdjson::EMPTY) return failure;
  std::string copy(text);
  const std::optional<Problem> problem = scan_text(copy, false);
  if (!problem) {
    failure.offset = no_place;
    return failure;
  }
  failure.offset = problem->offset;
  switch (problem->kind) {
    case ProblemKind::InvalidUtf8:
      failure.message = json_error_text(simdjson::UTF8_ERROR);
      failure.path = member_at(text, problem->offset);
      break;
    case ProblemKind::StrayByte:
      failure.message =
          fmt::format("malformed JSON: byte 0x{:02x} outside a text",
                      static_cast<unsigned>(static_cast<unsigned char>(text[problem->offset])));
      break;
    case ProblemKind::ControlCharacter:
      // A line break inside a text mostly means a closing quote is missing.
      failure.message = text[problem->offset] == '\n' || text[problem->offset] == '\r'
                            ? "a text runs past the end of its line: a closing quote is "
                              "missing, or a line break is not escaped"
                            : json_error_text(simdjson::UNESCAPED_CHARS);
      failure.path = member_at(text, problem->offset);
      break;
    case ProblemKind::UnclosedString:
      failure.message = json_error_text(simdjson::UNCLOSED_STRING);
      break;
  }
  return failure;
}

}  // namespace vessa_io::detail

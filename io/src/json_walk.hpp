// Walking pieces of a report's text with the JSON parser's on-demand interface, straight into the
// report's records: one tile object, or one value of the report object's own members. The
// streaming reader cuts the report into these pieces; each is parsed on its own, in any thread.
// A calibration database, which is small, is walked whole as one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vessa_package/report.hpp"
#include "vessa_profile/calibration.hpp"

namespace vessa_io::detail {

// A piece of text with the spare bytes after it that the parser reads past the end.
class PaddedText {
 public:
  // Holds a copy of `text`.
  void assign(std::string_view text);
  // Room for a piece of `size` bytes, which the caller then writes.
  [[nodiscard]] char* make_room(std::size_t size);
  [[nodiscard]] std::string_view text() const noexcept { return {bytes_.data(), size_}; }
  [[nodiscard]] const std::string& bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  std::string bytes_;
  std::size_t size_ = 0;
};

// What went wrong in a piece: the message, the byte it concerns (an offset into the piece), and
// the member path from the piece's root down to the member holding it ("samples[3].step.kind";
// empty for the root itself).
struct WalkFailure {
  std::string message;
  std::size_t offset = 0;
  std::string path;
};

// The offset of a failure that has no place in the text.
inline constexpr std::size_t no_place = std::string_view::npos;

// One value on its own, wrapped as "[" VALUE "]" so that the parser walks any value, a lone
// number or text too, as it walks an object. The walks over it give their failures and the paths
// of their notes in VALUE's terms: offsets into VALUE, paths from VALUE down.
class BracketedPiece {
 public:
  // Wraps `value`.
  void assign(std::string_view value);
  // The wrapped piece, for the parser.
  [[nodiscard]] const PaddedText& padded() const noexcept { return piece_; }
  // VALUE itself.
  [[nodiscard]] std::string_view value() const noexcept {
    return piece_.text().substr(1, piece_.size() - 2);
  }
  // A path within the wrapped piece, which names VALUE "[0]", as a path within VALUE.
  static void strip_wrapping(std::string& path);
  // A failure of a walk over the wrapped piece in VALUE's terms.
  static void unwrap(WalkFailure& failure);

 private:
  PaddedText piece_;
};

// Positions in a list of named entries, by name: finding a name costs the same however many
// distinct names the list holds.
class NameIndex {
 public:
  // The position of `name` and false; or, when `name` is new, `next` (now its position) and true.
  std::pair<std::size_t, bool> find_or_add(std::string_view name, std::size_t next);

 private:
  struct Hash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

// A member that the format does not define, met while walking a piece: its name and the path
// of its first sighting in the piece.
struct UnknownSighting {
  std::string name;
  std::string path;
  std::size_t offset = 0;
  std::uint64_t count = 0;
};

// What a walk over one piece notes besides its records.
struct WalkNotes {
  // Unknown members by name, each with its first sighting in the piece and how often it came.
  std::vector<UnknownSighting> unknown;
  // Positions in `unknown` by name.
  NameIndex index;
};

// How pieces are walked.
struct WalkOptions {
  // An unknown member fails the walk instead of being noted.
  bool strict = false;
};

// What a value is, by the first byte of its text, for "expected X, found Y" messages: "an
// object", "a number", "'x', which starts no JSON value", ...
[[nodiscard]] std::string found_value(std::string_view token);

// Reads the tile object that `text` holds.
[[nodiscard]] std::optional<WalkFailure> walk_tile(const PaddedText& text,
                                                   vessa_package::TileProfile& tile,
                                                   WalkNotes& notes, const WalkOptions& options);

// Reads the calibration database object that `text` holds, checking what calibration guarantees
// of it besides its form.
[[nodiscard]] std::optional<WalkFailure> walk_calibration(
    const PaddedText& text, vessa_profile::CalibrationDatabase& database, WalkNotes& notes,
    const WalkOptions& options);

// The report's clock from the piece's value.
[[nodiscard]] std::optional<WalkFailure> walk_clock(const BracketedPiece& piece,
                                                    std::uint64_t& clock);

// Checks that the piece's value, the value of an unknown member of the report, is well-formed
// JSON; in strict mode, also that it holds no unknown member (the member itself is
// the caller's concern).
[[nodiscard]] std::optional<WalkFailure> walk_ignored(const BracketedPiece& piece, WalkNotes& notes,
                                                      const WalkOptions& options);

// Reads the piece's value as one tile; for an element of the list of tiles that
// is not an object, which the streaming reader does not cut out as a tile.
[[nodiscard]] std::optional<WalkFailure> walk_bracketed_tile(const BracketedPiece& piece,
                                                             vessa_package::TileProfile& tile,
                                                             WalkNotes& notes,
                                                             const WalkOptions& options);

// Reads the piece's value as the report's list of tiles; for a value that is not
// an array, which the streaming reader does not split.
[[nodiscard]] std::optional<WalkFailure> walk_tile_list(
    const BracketedPiece& piece, std::vector<vessa_package::TileProfile>& tiles, WalkNotes& notes,
    const WalkOptions& options);

// The unescaped text of the piece's value, a JSON string (with its quotes), as a member name.
[[nodiscard]] std::optional<WalkFailure> walk_name(const BracketedPiece& piece, std::string& name);

}  // namespace vessa_io::detail

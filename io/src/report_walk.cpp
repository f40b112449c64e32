// The report's schema for the walker: tiles, their samples and steps, and the report's clock.
#include <fmt/format.h>

#include <utility>

#include "json_walk.hpp"
#include "vessa_io/text.hpp"
#include "vessa_profile/sample.hpp"
#include "walker.hpp"

namespace vessa_io::detail {

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivity;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileMetadata;
using vessa_package::ProfileStep;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;

// Looks the text up in a small table by exact, case-sensitive comparison and writes `out` only on
// a match. After a failure `out` still holds its earlier value.
bool read_step_kind(Walker& walker, od::value& value, ProfileStepKind& out) {
  std::string_view text;
  if (!read_text_view(walker, value, text)) return false;
  // A report spells kinds as the library names them in results.
  using vessa_profile::StepKind;
  // The spellings come from `kind_name`, so a renamed kind is followed here by itself. The message
  // below spells the four names out by hand and has to be changed along with them.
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
  // The pointer to the value's raw token places the failure at the value itself. The rejected text
  // comes from the input, so it goes through `quoted`, which escapes and shortens it.
  return fail(walker, value.raw_json_token().data(),
              fmt::format("unknown kind {}; expected \"exchange\", \"compute\", "
                          "\"synchronization\" or \"idle\"",
                          quoted(text)));
}

// Works like `read_step_kind`, except that the two spellings are literals here, so a new activity
// kind needs both a branch and a change to the message.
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

// The records that lists hold, each read from one object value.
bool read_record(Walker& walker, od::value& value, ProfileMetadata& out);
bool read_record(Walker& walker, od::value& value, ProfileExchangeActivity& out);
bool read_record(Walker& walker, od::value& value, CycleSample& out);
bool read_record(Walker& walker, od::value& value, TileProfile& out);

// Reads a list of any record type that has a `read_record` overload declared above. The
// declarations must come first: argument-dependent lookup at instantiation does not search this
// unnamed namespace, so an overload declared only further down would not be found. `ProfileStep`
// needs no such declaration because no list of steps is read.
template <typename T>
bool read_list(Walker& walker, od::value& value, std::vector<T>& out) {
  return read_list(walker, value, out, [&](od::value& item, std::vector<T>& list) {
    // The element is created first and then filled in place, so a record that fails midway stays
    // at the end of the list, partly filled. The reference stays valid meanwhile because nested
    // reads grow the element's own lists, never this one.
    return read_record(walker, item, list.emplace_back());
  });
}

enum class MetadataMember : std::uint8_t { Name, Value };
// Rows carry no enumerator, so position is what ties a name to its member: row 0 is `Name`, row 1
// is `Value`. Reordering one side alone would put texts into the wrong fields. The flag marks a
// member as required.
constexpr MemberTable<MetadataMember, 2> metadata_members{{{{"name", true}, {"value", true}}}};
static_assert(metadata_members.fits(MetadataMember::Value));

bool read_record(Walker& walker, od::value& value, ProfileMetadata& out) {
  return read_object(walker, value, metadata_members, [&](MetadataMember member, od::value& v) {
    // Whatever is not `Name` is read as the value, which is right for exactly two members. A third
    // would need a branch of its own.
    return member == MetadataMember::Name ? read_text(walker, v, out.name)
                                          : read_text(walker, v, out.value);
  });
}

enum class ActivityMember : std::uint8_t { Kind, StartCycle, EndCycle };
constexpr MemberTable<ActivityMember, 3> activity_members{
    {{{"kind", true}, {"start_cycle", true}, {"end_cycle", true}}}};
static_assert(activity_members.fits(ActivityMember::EndCycle));

bool read_record(Walker& walker, od::value& value, ProfileExchangeActivity& out) {
  return read_object(walker, value, activity_members, [&](ActivityMember member, od::value& v) {
    // There is no default case, so a compiler can warn when an enumerator is left out. The last
    // case breaks to the return below the switch, which gives every path of the lambda a result.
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

// Keep these in the same order as the rows of `step_members`. A new member needs an enumerator, a
// row, a larger table size, a case in the reader and, if it comes last, a new argument to the
// assertion.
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
constexpr MemberTable<StepMember, 9> step_members{{{
    {"local_index", false},
    {"phase", false},
    {"epoch", false},
    {"operation", false},
    {"kind", true},
    {"kernel", false},
    {"metadata", false},
    {"exchange_activities", false},
    {"exchange_event_cycles", false},
}}};
// The argument has to be the last enumerator. `ExchangeEventCycles` has the value 8, the highest
// index of a table of nine rows.
static_assert(step_members.fits(StepMember::ExchangeEventCycles));

// Fills the step member by member, in whatever order the callback is given them. An optional
// member that the report omits leaves its field as it was, which for a step inside a newly added
// sample is the field's initial value.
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
        // This and the activities below go through the template above, which picks the record
        // reader from the vector's element type.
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
constexpr MemberTable<SampleMember, 3> sample_members{
    {{{"step", true}, {"start_cycle", true}, {"end_cycle", true}}}};
static_assert(sample_members.fits(SampleMember::EndCycle));

// The step is a nested object read straight into `out.step`. Its reader has no forward
// declaration, so it must stay defined above this one.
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
constexpr MemberTable<TileMember, 2> tile_members{{{{"physical_tile", true}, {"samples", true}}}};
static_assert(tile_members.fits(TileMember::Samples));

// Top of the record tree: a tile holds samples, each sample one step, and each step its metadata
// and exchange activities. One call here therefore reads everything below the tile.
bool read_record(Walker& walker, od::value& value, TileProfile& out) {
  return read_object(walker, value, tile_members, [&](TileMember member, od::value& v) {
    return member == TileMember::PhysicalTile ? read_u32(walker, v, out.physical_tile)
                                              : read_list(walker, v, out.samples);
  });
}

}  // namespace

// Reads a text whose root value is one tile. Fields are written as they are met, so when a failure
// is returned `tile` may already be partly filled and should not be used.
std::optional<WalkFailure> walk_tile(const PaddedText& text, TileProfile& tile, WalkNotes& notes,
                                     const WalkOptions& options) {
  return walk_piece(text, &notes, options, [&](Walker& walker, od::value& root) {
    return read_record(walker, root, tile);
  });
}

// The clock is a lone integer with the full 64-bit range, unlike the cycles inside samples, which
// are read as 32-bit values. It takes no notes and runs with default options.
std::optional<WalkFailure> walk_clock(const BracketedPiece& piece, std::uint64_t& clock) {
  const WalkOptions options;
  return walk_bracketed(piece, nullptr, options, [&](Walker& walker, od::value& value) {
    return read_integer(walker, value, max_u64, clock);
  });
}

// Applies the same record reader as `walk_tile`, but to a value held in a bracketed piece, so a
// change to the tile's schema reaches both.
std::optional<WalkFailure> walk_bracketed_tile(const BracketedPiece& piece, TileProfile& tile,
                                               WalkNotes& notes, const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return read_record(walker, value, tile);
  });
}

// Here the piece's value is a whole array of tiles. If one tile fails, those read before it remain
// in `tiles`, followed by the unfinished one.
std::optional<WalkFailure> walk_tile_list(const BracketedPiece& piece,
                                          std::vector<TileProfile>& tiles, WalkNotes& notes,
                                          const WalkOptions& options) {
  return walk_bracketed(piece, &notes, options, [&](Walker& walker, od::value& value) {
    return read_list(walker, value, tiles);
  });
}

}  // namespace vessa_io::detail

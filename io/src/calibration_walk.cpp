// The calibration database's schema for the walker. Besides the types, the walk checks what
// calibration guarantees, so that every database read writes back to a text that reads back the
// same: the schema version, kernel names, the order of measurements and of their statistics.
#include <fmt/format.h>

#include <array>
#include <map>
#include <string>

#include "json_walk.hpp"
#include "walker.hpp"

namespace vessa_io::detail {

namespace {

using simdjson::error_code;
using vessa_profile::CalibrationDatabase;
using vessa_profile::CalibrationKey;
using vessa_profile::CalibrationMeasurement;

// The only schema version of a database so far.
constexpr std::uint32_t calibration_schema_version = 1;

// `out` takes the number before it is compared, so the message can name it: version 2 is refused
// with "unsupported schema version 2; this build reads version 1".
bool read_schema_version(Walker& walker, od::value& value, std::uint32_t& out) {
  if (!read_u32(walker, value, out)) return false;
  if (out == calibration_schema_version) return true;
  return fail(walker, value.raw_json_token().data(),
              fmt::format("unsupported schema version {}; this build reads version {}", out,
                          calibration_schema_version));
}

// read_text accepts an empty text, so emptiness needs its own test once the name is read.
bool read_kernel(Walker& walker, od::value& value, std::string& out) {
  if (!read_text(walker, value, out)) return false;
  if (!out.empty()) return true;
  return fail(walker, value.raw_json_token().data(), "expected a kernel name, found an empty text");
}

// A key's dimensions: an object of texts, each name once; any names, in any order.
bool read_dimensions(Walker& walker, od::value& value, std::map<std::string, std::string>& out) {
  // Members are added to what `out` already holds, so it must come in empty: a name left from
  // before would count as given twice.
  od::object object;
  if (!open_object(walker, value, object)) return false;
  for (auto member : object) {
    od::field field;
    if (const error_code error = std::move(member).get(field)) return fail_json(walker, error);
    // raw() points just past the key's opening quote, so one byte back is the quote, where a
    // repeated name is reported. This comes before unescaped_key, which uses up the key.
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
constexpr MemberTable<KeyMember, 2> key_members{{{{"kernel", true}, {"dimensions", false}}}};
static_assert(key_members.fits(KeyMember::Dimensions));

// A key that leaves out "dimensions" keeps the map it came with, which is empty because the key
// belongs to a measurement just added to the list.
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
  // Comparing neighbours is enough because the order is strict: kernels a, b, a fail at the second
  // a, reported as sorting before b although it repeats measurements[0].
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

// The enumerators follow the rows of measurement_members, and the four cycle figures stand
// together from minimum to maximum. check_statistics relies on both when it counts rows from
// MinimumCycles, which is 2: row 2 + 1 is median_cycles.
enum class MeasurementMember : std::uint8_t {
  Key,
  Samples,
  MinimumCycles,
  MedianCycles,
  P95Cycles,
  MaximumCycles,
};
constexpr MemberTable<MeasurementMember, 6> measurement_members{{{
    {"key", true},
    {"samples", true},
    {"minimum_cycles", true},
    {"median_cycles", true},
    {"p95_cycles", true},
    {"maximum_cycles", true},
}}};
static_assert(measurement_members.fits(MeasurementMember::MaximumCycles));

// Fails on the first statistic that lies below the one before it in minimum <= median <= p95 <=
// maximum; `where` holds their values' places in that order.
bool check_statistics(Walker& walker, const CalibrationMeasurement& measurement,
                      const std::array<const char*, 4>& where) {
  const std::array<std::uint32_t, 4> figures{measurement.minimum_cycles, measurement.median_cycles,
                                             measurement.p95_cycles, measurement.maximum_cycles};
  constexpr auto first = static_cast<std::size_t>(MeasurementMember::MinimumCycles);
  for (std::size_t i = 1; i < figures.size(); ++i) {
    // Equal neighbours pass. With 100, 120, 110, 130 the loop stops at i = 2: 110 is below 120,
    // rows[2 + 1] gives median_cycles for the message and rows[2 + 2] gives p95_cycles for the
    // path.
    if (figures[i] >= figures[i - 1]) continue;
    fail(walker, where[i],
         fmt::format("{} is below {} ({}); expected minimum_cycles <= median_cycles <= "
                     "p95_cycles <= maximum_cycles",
                     figures[i], measurement_members.rows[first + i - 1].name, figures[i - 1]));
    return within(walker, measurement_members.rows[first + i].name);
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
            // The order is checked only for a key read in full, since a half-read one could
            // compare wrongly.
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
          // The last case leaves the switch so that the lambda ends in a return. An enumerator
          // added without its own case would end up there too and be read as maximum_cycles.
          case MeasurementMember::MaximumCycles:
            break;
        }
        return read_cycles(v, 3, out.maximum_cycles);
      });
  // The figures are compared after the whole object is read, so their order in the text does not
  // matter. A failed read skips this, as some places may still be null then.
  return read && check_statistics(walker, out, where);
}

enum class DatabaseMember : std::uint8_t { SchemaVersion, Target, BuildId, ClockHz, Measurements };
constexpr MemberTable<DatabaseMember, 5> database_members{{{
    {"schema_version", true},
    {"target", true},
    {"build_id", true},
    {"clock_hz", true},
    {"measurements", true},
}}};
static_assert(database_members.fits(DatabaseMember::Measurements));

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
                       // Taken after emplace_back, which may move the list to new storage and
                       // would leave an earlier pointer dangling. Both addresses then hold while
                       // the measurement is read, as nothing is added to the list meanwhile.
                       const CalibrationMeasurement* previous =
                           index == 0 ? nullptr : &list[index - 1];
                       return read_measurement(walker, item, measurement, previous, index);
                     });
  });
}

}  // namespace

// The database is filled in place, so after a failure it can hold the members read so far;
// read_calibration_text returns only the error then.
std::optional<WalkFailure> walk_calibration(const PaddedText& text,
                                            vessa_profile::CalibrationDatabase& database,
                                            WalkNotes& notes, const WalkOptions& options) {
  return walk_piece(text, &notes, options, [&](Walker& walker, od::value& root) {
    return read_record(walker, root, database);
  });
}

}  // namespace vessa_io::detail

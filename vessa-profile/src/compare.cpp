/*
 * Compares two query reports or two calibration databases, a base and a current one, figure by
 * figure. Rows of the two sides are first paired by name or key, then filled with one FigureChange
 * per figure, and last arranged by key or by the change of a leading figure. The comparison keeps
 * that leading figure, so that the percentage-based search for regressions later judges rows by
 * the same figure that ordered them. The functions that pick out thin, regressed or undecided rows
 * return indices into the comparison's rows, which hold only while those rows keep their order.
 */
#include "vessa_profile/compare.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <numeric>
#include <span>

namespace vessa_profile {

namespace {

// Products of two 64-bit counts, so that ratios compare exactly by cross-multiplication.
__extension__ using Wide = unsigned __int128;

// Sorted positions of `items` by `key_of`, ties in their given order.
template <typename Item, typename KeyOf>
[[nodiscard]] std::vector<std::size_t> sorted_positions(std::span<const Item> items, KeyOf key_of) {
  // Positions are sorted instead of the items, which stay untouched behind their const span: items
  // named c, a, b give 1, 2, 0.
  std::vector<std::size_t> positions(items.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  // Stability matters for repeated keys: match pairs the first of one side with the first of the
  // other, in their given order.
  std::ranges::stable_sort(positions, [&](std::size_t left, std::size_t right) {
    return key_of(items[left]) < key_of(items[right]);
  });
  return positions;
}

// Pairs the items of both sides with equal keys, as a merge of the two sorted lists; an item
// whose key the other side lacks stands alone. `make(base, current)` builds a row from two
// item pointers, one of which may be null.
template <typename Row, typename Item, typename KeyOf, typename Make>
[[nodiscard]] std::vector<Row> match(std::span<const Item> base, std::span<const Item> current,
                                     KeyOf key_of, Make make) {
  const auto base_order = sorted_positions(base, key_of);
  const auto current_order = sorted_positions(current, key_of);
  std::vector<Row> rows;
  // The larger side is the least number of rows possible, reached when every key of the smaller
  // side finds its partner; unmatched keys on both sides make the vector grow past it.
  rows.reserve(std::max(base.size(), current.size()));
  std::size_t b = 0;
  std::size_t c = 0;
  // Runs until both lists are used up, and each round moves at least one cursor. Base keys a, b
  // against current keys b, c give three rows: a alone from the base, b from both, c alone from
  // the current side. Two empty sides give no rows.
  while (b < base_order.size() || c < current_order.size()) {
    const Item* left = b < base_order.size() ? &base[base_order[b]] : nullptr;
    const Item* right = c < current_order.size() ? &current[current_order[c]] : nullptr;
    if (left != nullptr && right != nullptr) {
      const auto order = key_of(*left) <=> key_of(*right);
      // The smaller key goes out alone. Setting the other pointer to null also holds its cursor
      // back below, so that item is looked at again in the next round. With equal keys both
      // pointers stay and both cursors move; a key held twice by the base and once by the current
      // side thus gives one matched row and one removed row.
      if (order < 0) right = nullptr;
      if (order > 0) left = nullptr;
    }
    rows.push_back(make(left, right));
    b += left != nullptr ? 1 : 0;
    c += right != nullptr ? 1 : 0;
  }
  return rows;
}

// Expects at least one pointer to be set, as match guarantees; two null pointers would read as
// Added.
[[nodiscard]] Presence presence_of(const void* base, const void* current) noexcept {
  if (base == nullptr) return Presence::Added;
  if (current == nullptr) return Presence::Removed;
  return Presence::Both;
}

// The part of the comparison order a row belongs to: matched rows with a ratio, matched rows
// with a zero base, added rows, removed rows.
[[nodiscard]] int part_of(Presence presence, const FigureChange& leading) noexcept {
  switch (presence) {
    case Presence::Both:
      // A zero base has no ratio to sort by, so such rows form a part of their own behind those
      // that have one.
      return leading.base != 0 ? 0 : 1;
    case Presence::Added:
      return 2;
    case Presence::Removed:
      return 3;
  }
  return 3;
}

// Sorts `rows` into `order`; `leading` is the leading figure of a row, `key_of` its name.
template <typename Row, typename Leading, typename KeyOf>
void arrange(std::vector<Row>& rows, ComparisonOrder order, Leading leading, KeyOf key_of) {
  // Name order ignores the leading figure and the presence, so added and removed rows stand among
  // the matched ones.
  if (order == ComparisonOrder::Name) {
    std::ranges::stable_sort(
        rows, [&](const Row& left, const Row& right) { return key_of(left) < key_of(right); });
    return;
  }
  std::ranges::stable_sort(rows, [&](const Row& left, const Row& right) {
    const FigureChange& l = leading(left);
    const FigureChange& r = leading(right);
    const int left_part = part_of(left.presence, l);
    const int right_part = part_of(right.presence, r);
    if (left_part != right_part) return left_part < right_part;
    // Ratios are compared only when both rows are in part 0, where both bases are nonzero;
    // cross-multiplying would not be valid otherwise. The largest ratio comes first: 30 over 10
    // stands before 150 over 100, because 30 * 100 = 3000 exceeds 150 * 10 = 1500.
    if (left_part == 0) {
      // l.current / l.base > r.current / r.base, without rounding.
      const Wide left_scaled = Wide{l.current} * r.base;
      // One operand is widened before the multiplication; a product of two plain 64-bit values
      // would wrap.
      const Wide right_scaled = Wide{r.current} * l.base;
      if (left_scaled != right_scaled) return left_scaled > right_scaled;
    }
    // Equal ratios, and all rows of the other three parts, fall back to ascending key order.
    return key_of(left) < key_of(right);
  });
}

// A side that is absent counts as zero samples.
[[nodiscard]] std::uint64_t samples_of(const std::optional<GroupSummary>& group) noexcept {
  return group ? group->sample_count : 0;
}

[[nodiscard]] std::uint64_t samples_of(
    const std::optional<CalibrationMeasurement>& measurement) noexcept {
  return measurement ? measurement->samples : 0;
}

// Whether a matched row stands on too few samples to be judged.
template <typename Row>
[[nodiscard]] bool thin(const Row& row, std::uint64_t min_samples) noexcept {
  // Added and removed rows are not thin, however few samples they have. A count equal to
  // min_samples is enough, so a minimum of 0 makes no row thin.
  return row.presence == Presence::Both &&
         (samples_of(row.base) < min_samples || samples_of(row.current) < min_samples);
}

template <typename Rows>
[[nodiscard]] std::vector<std::size_t> thin_rows_of(const Rows& rows, std::uint64_t min_samples) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (thin(rows[i], min_samples)) found.push_back(i);
  }
  return found;
}

// Indices come out in row order, so in a comparison arranged by change the largest growth is
// listed first.
template <typename Rows, typename Figure>
[[nodiscard]] std::vector<std::size_t> regressions_of(const Rows& rows, Figure leading,
                                                      double percent, std::uint64_t min_samples) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.presence != Presence::Both || thin(row, min_samples)) continue;
    if (grew_by_more_than(change_of(row, leading), percent)) found.push_back(i);
  }
  return found;
}

// The sum of `figure` over `items`, saturating rather than wrapping.
template <typename Item, typename Figure>
[[nodiscard]] std::uint64_t total(std::span<const Item> items, Figure figure) noexcept {
  std::uint64_t sum = 0;
  for (const Item& item : items) {
    const std::uint64_t value = figure(item);
    // The test subtracts from the maximum because the sum itself could wrap before it was checked.
    // Once saturated, the sum stays at the maximum: no room is left, so any further nonzero value
    // takes the first branch again.
    sum = value > std::numeric_limits<std::uint64_t>::max() - sum
              ? std::numeric_limits<std::uint64_t>::max()
              : sum + value;
  }
  return sum;
}

}  // namespace

// From 80 to 100 the difference is 20 and the ratio 1.25; from 0 to 5 the difference is 5 and the
// ratio stays empty.
FigureChange figure_change(std::uint64_t base, std::uint64_t current) noexcept {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  FigureChange change{base, current, 0, std::nullopt};
  // The smaller value is subtracted from the larger in each branch, since an unsigned subtraction
  // the other way round would wrap. A rise beyond the int64 maximum clamps to it.
  if (current >= base) {
    change.difference = static_cast<std::int64_t>(std::min(current - base, most));
  } else {
    // -(most + 1) is the smallest int64; larger magnitudes clamp to it.
    const std::uint64_t fall = base - current;
    change.difference =
        fall > most ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(fall);
  }
  // This ratio is rounded to a double, so arrange orders rows by the integer counts and not by it.
  if (base != 0) change.ratio = static_cast<double>(current) / static_cast<double>(base);
  return change;
}

bool grew_by_more_than(const FigureChange& change, double percent) noexcept {
  // Growth from a zero base has no percentage and does not count as growth here. Returning early
  // for a value that did not rise also keeps the unsigned subtraction below from wrapping.
  if (change.base == 0 || change.current <= change.base) return false;
  // In extended precision the products of counts below 2^56 and whole percentages are exact.
  const auto growth = static_cast<long double>(change.current - change.base) * 100.0L;
  // The limit itself does not count: with a base of 200 and 10 percent, 220 gives 2000 > 2000,
  // which is false, while 221 gives 2100 > 2000.
  return growth > static_cast<long double>(percent) * static_cast<long double>(change.base);
}

// The mirror of grew_by_more_than, with the same strict limit. A fall to zero is exactly 100
// percent, so no change passes a limit of 100.
bool shrank_by_more_than(const FigureChange& change, double percent) noexcept {
  if (change.base == 0 || change.current >= change.base) return false;
  const auto fall = static_cast<long double>(change.base - change.current) * 100.0L;
  return fall > static_cast<long double>(percent) * static_cast<long double>(change.base);
}

// The reference points into the row, so the row must outlive it. A value outside the enumerators
// falls back to the phase cycles.
const FigureChange& change_of(const GroupComparison& row, GroupFigure figure) noexcept {
  switch (figure) {
    case GroupFigure::SampleCount:
      return row.sample_count;
    case GroupFigure::PhaseCycles:
      return row.phase_cycles;
    case GroupFigure::WorkCycles:
      return row.work_cycles;
    case GroupFigure::P50Cycles:
      return row.p50_cycles;
    case GroupFigure::P95Cycles:
      return row.p95_cycles;
    case GroupFigure::MaximumCycles:
      return row.maximum_cycles;
  }
  return row.phase_cycles;
}

const FigureChange& change_of(const MeasurementComparison& row, MeasurementFigure figure) noexcept {
  switch (figure) {
    case MeasurementFigure::Samples:
      return row.samples;
    case MeasurementFigure::MinimumCycles:
      return row.minimum_cycles;
    case MeasurementFigure::MedianCycles:
      return row.median_cycles;
    case MeasurementFigure::P95Cycles:
      return row.p95_cycles;
    case MeasurementFigure::MaximumCycles:
      return row.maximum_cycles;
  }
  // The fallback for a value outside the enumerators is the median here.
  return row.median_cycles;
}

std::string_view presence_name(Presence presence) noexcept {
  switch (presence) {
    case Presence::Both:
      return "both";
    case Presence::Added:
      return "added";
    case Presence::Removed:
      return "removed";
  }
  return "both";
}

// Both clocks are recorded but not compared, and cycle counts are set against each other without
// conversion, so a caller has to look at the clocks before reading cycles as time.
ReportComparison compare_reports(const QueryReport& base, const QueryReport& current,
                                 ComparisonOrder order, GroupFigure leading) {
  const auto name_of = [](const GroupSummary& group) -> const std::string& { return group.name; };
  const auto make = [](const GroupSummary* left, const GroupSummary* right) {
    // A default summary supplies the figures of the missing side, so every row has all its changes
    // filled in. The row's optional base or current stays empty, which still tells a missing side
    // from a present one.
    const GroupSummary none;
    const GroupSummary& l = left != nullptr ? *left : none;
    const GroupSummary& r = right != nullptr ? *right : none;
    GroupComparison row;
    // The right pointer is dereferenced unchecked when the left is null; match passes at least one
    // item.
    row.name = left != nullptr ? left->name : right->name;
    row.presence = presence_of(left, right);
    if (left != nullptr) row.base = *left;
    if (right != nullptr) row.current = *right;
    row.phase_cycles = figure_change(l.phase_cycles, r.phase_cycles);
    row.work_cycles = figure_change(l.work_cycles, r.work_cycles);
    row.sample_count = figure_change(l.sample_count, r.sample_count);
    row.p50_cycles = figure_change(l.p50_cycles, r.p50_cycles);
    row.p95_cycles = figure_change(l.p95_cycles, r.p95_cycles);
    row.maximum_cycles = figure_change(l.maximum_cycles, r.maximum_cycles);
    return row;
  };
  const auto work_of = [](const GroupSummary& group) { return group.work_cycles; };
  ReportComparison comparison;
  comparison.base_clock_hz = base.clock_hz;
  comparison.current_clock_hz = current.clock_hz;
  comparison.leading = leading;
  comparison.span_cycles = figure_change(base.profile_span_cycles, current.profile_span_cycles);
  // The totals cover every group of each side, including those without a partner on the other.
  comparison.work_cycles = figure_change(total(std::span(base.groups), work_of),
                                         total(std::span(current.groups), work_of));
  comparison.groups =
      match<GroupComparison>(std::span(base.groups), std::span(current.groups), name_of, make);
  arrange(
      comparison.groups, order,
      [leading](const GroupComparison& row) -> const FigureChange& {
        return change_of(row, leading);
      },
      [](const GroupComparison& row) -> const std::string& { return row.name; });
  return comparison;
}

DatabaseComparison compare_databases(const CalibrationDatabase& base,
                                     const CalibrationDatabase& current, ComparisonOrder order,
                                     MeasurementFigure leading) {
  // A key is the kernel with its dimensions, so a kernel whose dimension value changed appears as
  // one removed row and one added row, not as a matched one.
  const auto key_of = [](const CalibrationMeasurement& measurement) -> const CalibrationKey& {
    return measurement.key;
  };
  const auto make = [](const CalibrationMeasurement* left, const CalibrationMeasurement* right) {
    const CalibrationMeasurement none;
    const CalibrationMeasurement& l = left != nullptr ? *left : none;
    const CalibrationMeasurement& r = right != nullptr ? *right : none;
    MeasurementComparison row;
    row.key = left != nullptr ? left->key : right->key;
    row.presence = presence_of(left, right);
    if (left != nullptr) row.base = *left;
    if (right != nullptr) row.current = *right;
    row.samples = figure_change(l.samples, r.samples);
    row.minimum_cycles = figure_change(l.minimum_cycles, r.minimum_cycles);
    row.median_cycles = figure_change(l.median_cycles, r.median_cycles);
    row.p95_cycles = figure_change(l.p95_cycles, r.p95_cycles);
    row.maximum_cycles = figure_change(l.maximum_cycles, r.maximum_cycles);
    return row;
  };
  const auto samples_in = [](const CalibrationMeasurement& measurement) {
    return measurement.samples;
  };
  DatabaseComparison comparison;
  comparison.base_clock_hz = base.clock_hz;
  comparison.current_clock_hz = current.clock_hz;
  comparison.leading = leading;
  comparison.samples = figure_change(total(std::span(base.measurements), samples_in),
                                     total(std::span(current.measurements), samples_in));
  // Counts the measurements of each side before pairing; equal counts can still hide one key
  // removed and another added.
  comparison.measurement_count =
      figure_change(base.measurements.size(), current.measurements.size());
  comparison.measurements = match<MeasurementComparison>(
      std::span(base.measurements), std::span(current.measurements), key_of, make);
  arrange(
      comparison.measurements, order,
      [leading](const MeasurementComparison& row) -> const FigureChange& {
        return change_of(row, leading);
      },
      [](const MeasurementComparison& row) -> const CalibrationKey& { return row.key; });
  return comparison;
}

std::vector<std::size_t> thin_rows(const ReportComparison& comparison, std::uint64_t min_samples) {
  return thin_rows_of(comparison.groups, min_samples);
}

std::vector<std::size_t> thin_rows(const DatabaseComparison& comparison,
                                   std::uint64_t min_samples) {
  return thin_rows_of(comparison.measurements, min_samples);
}

std::vector<std::size_t> regressions(const ReportComparison& comparison, double percent,
                                     std::uint64_t min_samples) {
  // Without tests the leading figure's growth decides. With them, the leading figure plays no part
  // and each row's own verdict and interval are used.
  if (!comparison.tested) {
    return regressions_of(comparison.groups, comparison.leading, percent, min_samples);
  }
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < comparison.groups.size(); ++i) {
    const auto& row = comparison.groups[i];
    if (!row.test || row.test->verdict != Verdict::Slower || thin(row, min_samples)) continue;
    // A slower verdict has a relative interval; its lower bound is the least growth it allows.
    const auto& shift = row.test->lengths.shift;
    if (!shift || !shift->relative) continue;
    // The bound is a fraction and is scaled to compare with the percentage: a lower bound of 0.04
    // is 4 percent, so at a limit of 5 the row is left out despite its slower verdict, while 0.08
    // puts it in.
    if (shift->relative->lower * 100.0 > percent) found.push_back(i);
  }
  return found;
}

std::vector<std::size_t> undecided_rows(const ReportComparison& comparison,
                                        std::uint64_t min_samples) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < comparison.groups.size(); ++i) {
    const auto& row = comparison.groups[i];
    // Rows without a test are not undecided, and thin rows are left to thin_rows, so no row is in
    // both lists for the same min_samples.
    if (row.test && row.test->verdict == Verdict::Unknown && !thin(row, min_samples)) {
      found.push_back(i);
    }
  }
  return found;
}

// Database comparisons are judged by the percentage of their leading figure alone.
std::vector<std::size_t> regressions(const DatabaseComparison& comparison, double percent,
                                     std::uint64_t min_samples) {
  return regressions_of(comparison.measurements, comparison.leading, percent, min_samples);
}

}  // namespace vessa_profile

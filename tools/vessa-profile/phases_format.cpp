/*
 * Writes a phase analysis out as a table, CSV or JSON. write_barriers and write_tiles each compose
 * a summary and bundle it with their figures' terms and table columns in a RowKind; write_rows
 * then does the work for both. It follows the listing's row indices into the records, gets each
 * figure as a PhaseValue from value_of, and spells it with the helper for the chosen format.
 * Figure enumerators double as indices into the term arrays, so the two orders must agree. JSON is
 * handed on in pieces as it grows, while tables and CSV are built whole first.
 */
#include "phases_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "vessa_io/text.hpp"
#include "vessa_io_private/phase_terms.hpp"

namespace vessa_cli {

namespace {

using vessa_io::BarrierFigure;
using vessa_io::PhaseTerm;
using vessa_io::PhaseValue;
using vessa_io::TileFigure;
using vessa_profile::BarrierFigures;
using vessa_profile::PhaseReport;
using vessa_profile::TileFigures;

// A figure that the table shows: its header and how soon it leaves a narrow line.
template <typename Figure>
struct ShownFigure {
  Figure figure;
  std::string_view header;
  unsigned rank = 1;
  // Passed on to TableColumn along with the rank; only the latecomer kernel column turns it off.
  bool numeric = true;
};

// The order here is the column order of the table. A figure left out is hidden from the table
// only, since CSV and JSON walk all the terms.
constexpr ShownFigure<BarrierFigure> barrier_table[] = {
    {BarrierFigure::Phase, "phase"},
    {BarrierFigure::Epoch, "epoch"},
    {BarrierFigure::FirstOffset, "first offset", 0},
    {BarrierFigure::SpanCycles, "span"},
    {BarrierFigure::TileCount, "tiles"},
    {BarrierFigure::LoadBalance, "load balance"},
    {BarrierFigure::ParallelEfficiency, "parallel efficiency", 0},
    {BarrierFigure::WaitCycles, "wait"},
    {BarrierFigure::LatecomerTile, "latecomer"},
    {BarrierFigure::LatecomerKernel, "latecomer kernel", 0, false},
    {BarrierFigure::RecoverableFloor, "recoverable"},
};

constexpr ShownFigure<TileFigure> tile_table[] = {
    {TileFigure::PhysicalTile, "tile"},
    {TileFigure::TileIndex, "index", 0},
    {TileFigure::ComputeCycles, "compute"},
    {TileFigure::ExchangeCycles, "exchange", 0},
    {TileFigure::SynchronizationCycles, "sync", 0},
    {TileFigure::IdleCycles, "idle", 0},
    {TileFigure::GapCycles, "gaps", 0},
    {TileFigure::WaitCycles, "wait"},
    {TileFigure::BarrierCount, "barriers", 0},
    {TileFigure::LatecomerCount, "latecomer"},
    {TileFigure::LargestImbalance, "largest imbalance"},
};

// Output is handed on once the buffer holds this much, so memory stays flat.
constexpr std::size_t flush_bytes = std::size_t{1} << 20;

// Spells a value for reading rather than for exactness: the quantity 20572 becomes "20,572", the
// identifier 20572 stays as it is, and 0.98765 becomes "0.988". A null shows as "-", so that it
// can't be taken for a zero.
[[nodiscard]] std::string table_cell(const PhaseValue& value, bool identifier) {
  switch (value.type) {
    case PhaseValue::Type::Integer:
      // Identifiers, not quantities: no thousands separators.
      return identifier ? fmt::format("{}", value.integer) : grouped(value.integer);
    case PhaseValue::Type::Real:
      return fmt::format("{:.3f}", value.real);
    case PhaseValue::Type::Text:
      return cell(value.text);
    case PhaseValue::Type::Null:
      break;
  }
  return "-";
}

// Unlike table_cell, keeps integers free of separators and gives reals the shortest digits that
// read back as the same number. A null becomes an empty field, which keeps the later fields in
// their columns.
[[nodiscard]] std::string csv_field(const PhaseValue& value, CsvText texts) {
  switch (value.type) {
    case PhaseValue::Type::Integer:
      return fmt::format("{}", value.integer);
    case PhaseValue::Type::Real:
      return fmt::format("{}", value.real);
    case PhaseValue::Type::Text:
      return csv_text(value.text, texts);
    case PhaseValue::Type::Null:
      break;
  }
  return {};
}

// A missing value is written as null rather than left out, so each object of a listing has the
// same keys.
void append_json_value(fmt::memory_buffer& out, const PhaseValue& value) {
  switch (value.type) {
    case PhaseValue::Type::Integer:
      fmt::format_to(std::back_inserter(out), "{}", value.integer);
      return;
    case PhaseValue::Type::Real:
      fmt::format_to(std::back_inserter(out), "{}", value.real);
      return;
    case PhaseValue::Type::Text:
      vessa_io::append_json_string(out, value.text);
      return;
    case PhaseValue::Type::Null:
      break;
  }
  out.append(std::string_view("null"));
}

// Appends every figure of `record` as one JSON object.
template <typename Figure, typename Record, std::size_t N>
void append_json_object(fmt::memory_buffer& out, const Record& record,
                        const std::array<PhaseTerm, N>& terms) {
  out.push_back('{');
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out.append(std::string_view(", "));
    vessa_io::append_json_string(out, terms[i].name);
    out.append(std::string_view(": "));
    // The index serves twice: terms[i] names the figure whose enumerator has the value i. If the
    // two orders drifted apart, values would appear under the wrong names without any error.
    append_json_value(out, vessa_io::value_of(record, static_cast<Figure>(i)));
  }
  out.push_back('}');
}

// Hands the buffer on once it is large; false once a write has failed.
[[nodiscard]] bool flush_if_full(vessa_io::OutputFile& output, fmt::memory_buffer& out) {
  if (out.size() < flush_bytes) return true;
  // True also comes back above when nothing was due to be written, so false means a failed write
  // and nothing else.
  const bool written = output.write(std::string_view(out.data(), out.size()));
  // Clearing resets the size but keeps the allocation, which the next rows reuse.
  out.clear();
  return written;
}

// What a listing of barriers or tiles needs besides the records: their figures' names, the
// table's columns, the JSON array's name and the table's summary.
template <typename Figure, std::size_t N>
struct RowKind {
  // The terms and the table are borrowed, so they must outlive this object; the summary is built
  // for each call and therefore owned.
  const std::array<PhaseTerm, N>& terms;
  std::span<const ShownFigure<Figure>> table;
  std::string_view array_name;
  std::string summary;
};

// The entries of listing.rows index `records` without a bounds check, so they must have been
// chosen from that same vector.
template <typename Figure, std::size_t N, typename Record>
void write_rows(vessa_io::OutputFile& output, const PhaseListing& listing, const PhaseOutput& how,
                const std::vector<Record>& records, const RowKind<Figure, N>& kind) {
  fmt::memory_buffer out;
  switch (how.format) {
    case Format::Json: {
      out.append(std::string_view("{\n  \"run\": "));
      append_json_object<vessa_io::RunFigure>(out, *listing.analysis, vessa_io::run_terms);
      out.append(std::string_view(",\n  \"order\": "));
      vessa_io::append_json_string(out, listing.order);
      fmt::format_to(std::back_inserter(out), ",\n  \"{}\": [", kind.array_name);
      for (std::size_t i = 0; i < listing.rows.size(); ++i) {
        out.append(std::string_view(i == 0 ? "\n    " : ",\n    "));
        append_json_object<Figure>(out, records[listing.rows[i]], kind.terms);
        // Checked after each object, so the buffer passes the threshold by less than one object. A
        // failed write ends the listing here, without the closing brackets.
        if (!flush_if_full(output, out)) return;
      }
      // With no rows the bracket closes on the line that opened it, giving "[]"; otherwise it goes
      // on a line of its own after the last object.
      out.append(std::string_view(listing.rows.empty() ? "]\n}\n" : "\n  ]\n}\n"));
      break;
    }
    case Format::Csv: {
      std::string text;
      std::vector<std::string> fields;
      if (how.style.header) {
        for (const auto& term : kind.terms) fields.emplace_back(term.name);
        csv_record(text, fields);
      }
      for (const std::size_t row : listing.rows) {
        fields.clear();
        // Goes through every term, not the table's selection, in the order of the header record.
        for (std::size_t i = 0; i < N; ++i) {
          fields.push_back(
              csv_field(vessa_io::value_of(records[row], static_cast<Figure>(i)), how.texts));
        }
        csv_record(text, fields);
      }
      out.append(text);
      break;
    }
    case Format::Table: {
      std::vector<TableColumn> columns;
      std::vector<std::vector<std::string>> rows;
      for (const auto& shown : kind.table) {
        columns.push_back({shown.header, shown.numeric, shown.rank});
      }
      for (const std::size_t row : listing.rows) {
        auto& cells = rows.emplace_back();
        for (const auto& shown : kind.table) {
          // Looked up by enumerator, because the table picks its own selection and order of
          // figures.
          const auto& term = kind.terms[static_cast<std::size_t>(shown.figure)];
          cells.push_back(
              table_cell(vessa_io::value_of(records[row], shown.figure), term.identifier));
        }
      }
      std::string text;
      // The summary appears only here, and only with the header on; CSV and JSON ignore it.
      if (how.style.header) text = wrap_to_width(kind.summary, how.style.width) + "\n\n";
      text += render_table(columns, rows, how.style);
      out.append(text);
      break;
    }
  }
  // Sends the whole text of a table or CSV, or what JSON has gathered since its last flush.
  output.write(std::string_view(out.data(), out.size()));
}

// ", the first K shown" when the limit cut the rows.
[[nodiscard]] std::string shown_part(const PhaseListing& listing, std::size_t total) {
  // Ten rows out of 1,234 give ", the first 10 shown"; a listing that holds them all adds nothing.
  if (listing.rows.size() >= total) return {};
  return fmt::format(", the first {} shown", grouped(listing.rows.size()));
}

}  // namespace

std::optional<std::string> costliest_barrier_sentence(const PhaseReport& analysis) {
  const auto& barriers = analysis.barriers;
  // Among equals max_element returns the first, so a tie goes to the barrier that comes earlier in
  // the analysis, whatever order the listing uses.
  const auto costliest = std::ranges::max_element(
      barriers, std::less<>{}, [](const BarrierFigures& b) { return b.recoverable_cycles; });
  // The test for the end comes first because an analysis without barriers leaves nothing to
  // dereference.
  if (costliest == barriers.end() || costliest->recoverable_floor == 0) return std::nullopt;
  const BarrierFigures& barrier = *costliest;
  std::uint64_t waiting = 0;
  for (const auto& tile : barrier.tiles) waiting += tile.wait_cycles > 0 ? 1 : 0;
  std::string name = fmt::format("phase {}/{}", barrier.phase, barrier.epoch);
  // Occurrences count from zero but are shown from one: occurrence 1 reads "(sync run 2)", and
  // occurrence 0 is not mentioned.
  if (barrier.occurrence > 0) name += fmt::format(" (sync run {})", barrier.occurrence + 1);
  std::string waits;
  if (waiting > 0) {
    // Rounded to the nearest cycle, halves up, from the integers.
    const std::uint64_t mean = (barrier.wait_cycles + waiting / 2) / waiting;
    // For 10 wait cycles over 4 waiting tiles the mean is (10 + 2) / 4 = 3, which is 2.5 rounded
    // up.
    waits = fmt::format("{} wait{} {} cycles on average for tile {}; ",
                        counted(waiting, "tile", "tiles"), waiting == 1 ? "s" : "", grouped(mean),
                        barrier.latecomer_tile);
  } else {
    // With no waiting tile there is no average to give, and the division above would be by zero.
    waits = fmt::format("tile {} computes longest; ", barrier.latecomer_tile);
  }
  const double share =
      analysis.run.span_cycles == 0
          ? 0.0
          : 100.0 * barrier.recoverable_cycles / static_cast<double>(analysis.run.span_cycles);
  // A share of 0.4 would otherwise print as "0 %" beside a saving that is not zero. A run with a
  // span of zero also ends up here.
  const std::string percent =
      share < 1.0 ? std::string("under 1 %") : fmt::format("{:.0f} %", share);
  return fmt::format("{}: {}balancing it would save {} cycles, {} of the run", name, waits,
                     grouped(barrier.recoverable_floor), percent);
}

void write_barriers(vessa_io::OutputFile& output, const PhaseListing& listing,
                    const PhaseOutput& how) {
  const auto& analysis = *listing.analysis;
  const auto& run = analysis.run;
  std::string summary = fmt::format(
      "{} in {} order{}; the run spans {} cycles, and tiles wait {} cycles at barriers in all",
      counted(analysis.barriers.size(), "barrier", "barriers"), listing.order,
      shown_part(listing, analysis.barriers.size()), grouped(run.span_cycles),
      grouped(run.wait_cycles));
  // The first sentence is left without a full stop, which is added only when a second one follows.
  if (const auto sentence = costliest_barrier_sentence(analysis)) summary += ".\n" + *sentence;
  const RowKind<BarrierFigure, vessa_io::barrier_terms.size()> kind{
      vessa_io::barrier_terms, barrier_table, "barriers", std::move(summary)};
  write_rows(output, listing, how, analysis.barriers, kind);
}

void write_tiles(vessa_io::OutputFile& output, const PhaseListing& listing,
                 const PhaseOutput& how) {
  // Here listing.rows must index analysis.tiles, while write_barriers expects indices into
  // analysis.barriers.
  const auto& analysis = *listing.analysis;
  std::string summary = fmt::format("{} in {} order{}; {} over {}",
                                    counted(analysis.tiles.size(), "tile entry", "tile entries"),
                                    listing.order, shown_part(listing, analysis.tiles.size()),
                                    counted(analysis.barriers.size(), "barrier", "barriers"),
                                    counted(analysis.run.span_cycles, "cycle", "cycles"));
  const RowKind<TileFigure, vessa_io::tile_terms.size()> kind{vessa_io::tile_terms, tile_table,
                                                              "tiles", std::move(summary)};
  write_rows(output, listing, how, analysis.tiles, kind);
}

}  // namespace vessa_cli

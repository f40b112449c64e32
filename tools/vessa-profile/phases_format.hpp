// The phase analysis as the phases and tiles commands show it: one row per barrier or per tile
// entry, as an aligned table, CSV or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options.hpp"
#include "table.hpp"
#include "table_format.hpp"
#include "vessa_io_private/output_file.hpp"
#include "vessa_io_private/phase_terms.hpp"
#include "vessa_profile/phases.hpp"

namespace vessa_cli {

using vessa_io::BarrierOrder;
using vessa_io::TileOrder;

inline constexpr Choice<BarrierOrder> barrier_order_choices[] = {
    {"time", BarrierOrder::Time},
    {"recoverable", BarrierOrder::Recoverable},
    {"wait", BarrierOrder::Wait},
    {"span", BarrierOrder::Span},
};

inline constexpr Choice<TileOrder> tile_order_choices[] = {
    {"latecomer", TileOrder::Latecomer},
    {"wait", TileOrder::Wait},
    {"report", TileOrder::Report},
};

// Where the run loses most time, in words: the barrier whose balance would save the most, the
// tiles that wait there and for whom, and what balancing it would save, e.g. "phase 3/0: 63 tiles
// wait 20,572 cycles on average for tile 37; balancing it would save 20,109 cycles, 18 % of the
// run". Absent when no barrier would save a cycle.
[[nodiscard]] std::optional<std::string> costliest_barrier_sentence(
    const vessa_profile::PhaseReport& analysis);

// What a listing shows: the rows, already in order and cut to the limit.
struct PhaseListing {
  const vessa_profile::PhaseReport* analysis = nullptr;
  std::span<const std::size_t> rows;
  // The order's name, as --order spells it.
  std::string_view order;
};

// How a listing is written: the format and, for tables and CSV, the header and texts.
struct PhaseOutput {
  Format format = Format::Table;
  TableStyle style;
  CsvText texts = CsvText::Spreadsheet;
};

// The barriers of `listing`: a summary of the run and one row per barrier. JSON holds the run's
// figures as `run` and every figure of each barrier; CSV every figure, one record per barrier.
void write_barriers(vessa_io::OutputFile& output, const PhaseListing& listing,
                    const PhaseOutput& how);

// The tile entries of `listing`, as write_barriers writes barriers.
void write_tiles(vessa_io::OutputFile& output, const PhaseListing& listing, const PhaseOutput& how);

}  // namespace vessa_cli

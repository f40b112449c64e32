#include "vessa_profile/phases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;
using vessa_profile::PauseContext;
using vessa_profile::PhaseReport;
using vessa_profile::Query;

constexpr auto compute = ProfileStepKind::Compute;
constexpr auto sync = ProfileStepKind::Synchronization;
constexpr auto exchange = ProfileStepKind::Exchange;
constexpr auto idle = ProfileStepKind::Idle;

CycleSample at(ProfileStepKind kind, std::uint32_t phase, std::uint32_t epoch, std::uint32_t start,
               std::uint32_t end, std::string kernel = {}) {
  CycleSample sample;
  sample.step.kind = kind;
  sample.step.phase = phase;
  sample.step.epoch = epoch;
  sample.step.kernel = std::move(kernel);
  sample.start_cycle = start;
  sample.end_cycle = end;
  return sample;
}

std::size_t index_of(PauseContext context) { return static_cast<std::size_t>(context); }

// Physical tile 12 computes three times as long as tiles 10 and 11, which wait for it; all three
// leave the barrier at 310 and exchange until 330.
ProfileReport one_straggler() {
  const auto tile = [](std::uint32_t number, std::uint32_t compute_end) {
    return TileProfile{number,
                       {at(compute, 0, 0, 0, compute_end, "gemm"), at(sync, 0, 0, compute_end, 310),
                        at(exchange, 0, 0, 310, 330)}};
  };
  return {1'000'000'000, {tile(10, 100), tile(11, 100), tile(12, 300)}};
}

TEST(Phases, OneStragglerIsTheLatecomerAndCarriesThePath) {
  const PhaseReport result = vessa_profile::phases(one_straggler(), {});
  ASSERT_EQ(result.barriers.size(), 1U);
  const auto& barrier = result.barriers[0];
  EXPECT_EQ(barrier.last_arrival, 300U);
  EXPECT_EQ(barrier.latecomer_tile, 12U);
  EXPECT_EQ(barrier.latecomer_tile_index, 2U);
  EXPECT_EQ(barrier.latecomer_kernel, "gemm");
  // Tiles 10 and 11 sit in the barrier from 100 to 300; everyone completes from 300 to 310.
  EXPECT_EQ(barrier.wait_cycles, 400U);
  EXPECT_EQ(barrier.completion_cycles, 30U);
  EXPECT_EQ(barrier.tiles[0].wait_cycles, 200U);
  EXPECT_EQ(barrier.tiles[2].wait_cycles, 0U);
  EXPECT_EQ(barrier.cycles.compute_cycles, 500U);
  EXPECT_EQ(barrier.max_compute_cycles, 300U);
  EXPECT_EQ(barrier.span_cycles, 310U);
  EXPECT_EQ(barrier.load_balance, 500.0 / 3.0 / 300.0);
  EXPECT_EQ(barrier.communication_efficiency, 300.0 / 310.0);
  EXPECT_EQ(barrier.parallel_efficiency, (500.0 / 3.0 / 300.0) * (300.0 / 310.0));
  // 300 - 500 / 3 = 133.33...: 500 = 3 * 166 + 2.
  EXPECT_EQ(barrier.recoverable_cycles, 134.0 - 2.0 / 3.0);
  EXPECT_EQ(barrier.recoverable_floor, 133U);
  ASSERT_EQ(barrier.kernels.size(), 1U);
  EXPECT_EQ(barrier.kernels[0].max_physical_tile, 12U);
  EXPECT_EQ(barrier.kernels[0].mean_cycles, 500.0 / 3.0);

  EXPECT_EQ(result.run.span_cycles, 330U);
  EXPECT_EQ(result.run.wait_cycles, 400U);
  EXPECT_EQ(result.run.communication_efficiency, 300.0 / 330.0);
  EXPECT_EQ(result.tiles[2].latecomer_count, 1U);
  EXPECT_EQ(result.tiles[2].largest_imbalance, 300.0 / (500.0 / 3.0));
  EXPECT_EQ(vessa_profile::tiles_by_lateness(result), (std::vector<std::size_t>{2, 0, 1}));

  // The straggler's superstep, then the tail of tile 10, the first of the tiles ending last.
  const auto& path = result.critical_path;
  ASSERT_EQ(path.pieces.size(), 2U);
  EXPECT_EQ(path.pieces[0].physical_tile, 12U);
  EXPECT_EQ(path.pieces[0].barrier, 0U);
  EXPECT_EQ(path.pieces[1].physical_tile, 10U);
  EXPECT_EQ(path.pieces[1].barrier, std::nullopt);
  EXPECT_EQ(path.cycles, 330U);
  EXPECT_EQ(path.uncovered_cycles, 0U);
  ASSERT_EQ(result.kernels.size(), 1U);
  EXPECT_EQ(result.kernels[0].delay_cycles, 400U);
  EXPECT_EQ(result.kernels[0].critical_path_cycles, 300U);
  EXPECT_EQ(result.kernels[0].critical_path_imbalance, 300.0 - 500.0 / 3.0);
}

TEST(Phases, TiedLatecomersGoToTheFirstInReportOrder) {
  const auto tile = [](std::uint32_t number, std::uint32_t compute_end) {
    return TileProfile{number,
                       {at(compute, 0, 0, 0, compute_end), at(sync, 0, 0, compute_end, 90)}};
  };
  const PhaseReport result =
      vessa_profile::phases({1, {tile(7, 50), tile(3, 80), tile(5, 80)}}, {});
  ASSERT_EQ(result.barriers.size(), 1U);
  EXPECT_EQ(result.barriers[0].latecomer_tile, 3U);
  EXPECT_EQ(result.barriers[0].wait_cycles, 30U);
  // Tile 3 was late once; of the others, the one that waited less comes first.
  EXPECT_EQ(vessa_profile::tiles_by_lateness(result), (std::vector<std::size_t>{1, 2, 0}));
}

// Two supersteps on two tiles: tile 0 is late at the first barrier (kernel "conv"), tile 1 at the
// second ("gemm"); both leave each barrier at once, and tile 1 ends last after a gap of 5.
// `per_kind` numbers phases by kind of step (compute 1, sync 2, exchange 5) with the superstep as
// epoch; otherwise each superstep is a phase of its own, epoch 0.
ProfileReport moving_path(bool per_kind) {
  const auto phase = [&](ProfileStepKind kind, std::uint32_t superstep) {
    if (!per_kind) return std::pair<std::uint32_t, std::uint32_t>{superstep, 0};
    const std::uint32_t by_kind = kind == compute ? 1 : kind == sync ? 2 : 5;
    return std::pair<std::uint32_t, std::uint32_t>{by_kind, superstep};
  };
  const auto step = [&](ProfileStepKind kind, std::uint32_t superstep, std::uint32_t start,
                        std::uint32_t end, std::string kernel = {}) {
    const auto [p, e] = phase(kind, superstep);
    return at(kind, p, e, start, end, std::move(kernel));
  };
  return {
      1,
      {{0,
        {step(compute, 0, 0, 190, "conv"), step(sync, 0, 190, 200),
         step(compute, 1, 200, 250, "gemm"), step(sync, 1, 250, 400), step(exchange, 1, 400, 410)}},
       {1,
        {step(compute, 0, 0, 120, "conv"), step(sync, 0, 120, 200),
         step(compute, 1, 200, 380, "gemm"), step(sync, 1, 380, 400),
         step(exchange, 1, 405, 420)}}}};
}

TEST(Phases, CriticalPathMovesBetweenTiles) {
  const PhaseReport result = vessa_profile::phases(moving_path(false), {});
  ASSERT_EQ(result.barriers.size(), 2U);
  EXPECT_EQ(result.barriers[0].latecomer_tile, 0U);
  EXPECT_EQ(result.barriers[1].latecomer_tile, 1U);
  const auto& path = result.critical_path;
  ASSERT_EQ(path.pieces.size(), 3U);
  EXPECT_EQ(path.pieces[0].physical_tile, 0U);
  EXPECT_EQ(path.pieces[0].start, 0U);
  EXPECT_EQ(path.pieces[0].end, 200U);
  EXPECT_EQ(path.pieces[1].physical_tile, 1U);
  EXPECT_EQ(path.pieces[1].start, 200U);
  EXPECT_EQ(path.pieces[1].end, 400U);
  EXPECT_EQ(path.pieces[2].physical_tile, 1U);
  EXPECT_EQ(path.pieces[2].cycles.gap_cycles, 5U);
  // 200 + 200 + 15 cycles of samples and the 5-cycle gap before tile 1's exchange: the span.
  EXPECT_EQ(path.cycles, 415U);
  EXPECT_EQ(path.uncovered_cycles, 5U);
  EXPECT_EQ(path.overlap_cycles, 0U);
  EXPECT_EQ(path.cycles + path.uncovered_cycles, result.run.span_cycles);

  // conv: 190 + 120 over 2 tiles, 190 on the path; its latecomer made tile 1 wait 70.
  // gemm: 50 + 180, 180 on the path; tile 0 waited 130 for it.
  ASSERT_EQ(result.kernels.size(), 2U);
  EXPECT_EQ(result.kernels[0].kernel, "conv");
  EXPECT_EQ(result.kernels[0].critical_path_cycles, 190U);
  EXPECT_EQ(result.kernels[0].critical_path_imbalance, 35.0);
  EXPECT_EQ(result.kernels[0].delay_cycles, 70U);
  EXPECT_EQ(result.kernels[1].kernel, "gemm");
  EXPECT_EQ(result.kernels[1].critical_path_cycles, 180U);
  EXPECT_EQ(result.kernels[1].critical_path_imbalance, 65.0);
  EXPECT_EQ(result.kernels[1].delay_cycles, 130U);
}

TEST(Phases, BothLayoutsOfPhasesGiveTheSameFigures) {
  PhaseReport per_superstep = vessa_profile::phases(moving_path(false), {});
  PhaseReport per_kind = vessa_profile::phases(moving_path(true), {});
  ASSERT_EQ(per_kind.barriers.size(), 2U);
  EXPECT_EQ(per_kind.barriers[1].phase, 2U);
  EXPECT_EQ(per_kind.barriers[1].epoch, 1U);
  for (auto* result : {&per_superstep, &per_kind}) {
    for (auto& barrier : result->barriers) barrier.phase = barrier.epoch = 0;
  }
  EXPECT_EQ(per_superstep, per_kind);
}

TEST(Phases, PhaseWithoutSynchronizationHasNoBarrier) {
  // Compute is phase 1 and exchange phase 5: only phase 2 synchronizes.
  Query filters;
  filters.phases = {1, 5};
  const PhaseReport result = vessa_profile::phases(moving_path(true), filters);
  EXPECT_TRUE(result.barriers.empty());
  EXPECT_EQ(result.run.wait_cycles, 0U);
  EXPECT_EQ(result.run.load_balance, std::nullopt);
  ASSERT_EQ(result.tiles.size(), 2U);
  EXPECT_EQ(result.tiles[0].barrier_count, 0U);
  // The tiles keep every cycle; the path is only the tail of the tile that ends last.
  EXPECT_EQ(result.tiles[1].cycles.compute_cycles, 300U);
  ASSERT_EQ(result.critical_path.pieces.size(), 1U);
  EXPECT_EQ(result.critical_path.pieces[0].physical_tile, 1U);

  filters.phases = {2};
  EXPECT_EQ(vessa_profile::phases(moving_path(true), filters).barriers.size(), 2U);
}

TEST(Phases, TileFilterKeepsTheListedTilesOnly) {
  Query filters;
  filters.tiles = {11, 12};
  const PhaseReport result = vessa_profile::phases(one_straggler(), filters);
  ASSERT_EQ(result.tiles.size(), 2U);
  EXPECT_EQ(result.tiles[0].tile_index, 1U);
  ASSERT_EQ(result.barriers.size(), 1U);
  EXPECT_EQ(result.barriers[0].tile_count, 2U);
  EXPECT_EQ(result.barriers[0].wait_cycles, 200U);
}

TEST(Phases, RepeatedSyncRunsOfOnePhaseAreSeparateBarriers) {
  // Tiles 0 and 1 synchronize twice under 2/0; tile 2 once, then exchanges until the end.
  const ProfileReport report{
      1,
      {{0,
        {at(compute, 1, 0, 0, 10), at(sync, 2, 0, 10, 20), at(compute, 1, 0, 20, 40),
         at(sync, 2, 0, 40, 50)}},
       {1,
        {at(compute, 1, 0, 0, 15), at(sync, 2, 0, 15, 20), at(compute, 1, 0, 20, 30),
         at(sync, 2, 0, 30, 50)}},
       {2, {at(compute, 1, 0, 0, 5), at(sync, 2, 0, 5, 20), at(exchange, 0, 0, 20, 50)}}}};
  const PhaseReport result = vessa_profile::phases(report, {});
  ASSERT_EQ(result.barriers.size(), 2U);
  EXPECT_EQ(result.barriers[0].occurrence, 0U);
  EXPECT_EQ(result.barriers[0].tile_count, 3U);
  EXPECT_EQ(result.barriers[0].latecomer_tile, 1U);
  EXPECT_EQ(result.barriers[0].wait_cycles, 15U);  // tile 0 from 10, tile 2 from 5, until 15
  EXPECT_EQ(result.barriers[1].occurrence, 1U);
  EXPECT_EQ(result.barriers[1].tile_count, 2U);
  EXPECT_EQ(result.barriers[1].latecomer_tile, 0U);
  EXPECT_EQ(result.barriers[1].wait_cycles, 10U);  // tile 1 from 30 until 40
  EXPECT_EQ(result.tiles[2].barrier_count, 1U);
}

TEST(Phases, InterleavedBarriersTakeEachTilesOwnSupersteps) {
  // Tile 0 meets barrier A (3/0) before B (4/0); tile 1 meets B first.
  const ProfileReport report{1,
                             {{0,
                               {at(compute, 0, 0, 0, 10), at(sync, 3, 0, 10, 30),
                                at(compute, 0, 0, 30, 40), at(sync, 4, 0, 40, 60)}},
                              {1,
                               {at(compute, 0, 0, 0, 20), at(sync, 4, 0, 20, 25),
                                at(compute, 0, 0, 25, 35), at(sync, 3, 0, 35, 60)}}}};
  const PhaseReport result = vessa_profile::phases(report, {});
  ASSERT_EQ(result.barriers.size(), 2U);
  const auto& a = result.barriers[0];
  EXPECT_EQ(a.phase, 3U);
  EXPECT_EQ(a.last_arrival, 35U);
  EXPECT_EQ(a.latecomer_tile, 1U);
  EXPECT_EQ(a.tiles[0].wait_cycles, 20U);  // from 10 until it left at 30, before the arrival
  EXPECT_EQ(a.tiles[0].completion_cycles, 0U);
  EXPECT_EQ(a.tiles[1].superstep_start, 25U);
  EXPECT_EQ(a.span_cycles, 60U);
  const auto& b = result.barriers[1];
  EXPECT_EQ(b.last_arrival, 40U);
  EXPECT_EQ(b.latecomer_tile, 0U);
  EXPECT_EQ(b.tiles[1].wait_cycles, 5U);
  // The path goes back in time from A's end (60) to B's latecomer superstep (from 30), and the
  // accounting says by how much.
  const auto& path = result.critical_path;
  EXPECT_EQ(path.overlap_cycles, 30U);
  EXPECT_EQ(path.cycles + path.uncovered_cycles, result.run.span_cycles + path.overlap_cycles);
}

TEST(Phases, IdleAndGapsByWhatFollowsThem) {
  const ProfileReport report{
      1,
      {{4,
        {at(idle, 0, 0, 0, 10), at(idle, 0, 0, 15, 20), at(sync, 0, 0, 20, 30),
         at(exchange, 0, 0, 35, 40), at(idle, 0, 0, 40, 50)}},
       {6, {}}}};
  const PhaseReport result = vessa_profile::phases(report, {});
  ASSERT_EQ(result.tiles.size(), 2U);
  const auto& tile = result.tiles[0];
  EXPECT_EQ(tile.cycles.gap_cycles, 10U);
  const auto& before_sync = tile.idle[index_of(PauseContext::BeforeSynchronization)];
  EXPECT_EQ(before_sync.count, 2U);
  EXPECT_EQ(before_sync.total_cycles, 15U);
  EXPECT_EQ(before_sync.median_cycles, 5U);
  EXPECT_EQ(before_sync.max_cycles, 10U);
  EXPECT_EQ(before_sync.longest, (std::vector<vessa_profile::Pause>{{0, 10}, {15, 5}}));
  EXPECT_EQ(tile.gaps[index_of(PauseContext::BeforeSynchronization)].longest,
            (std::vector<vessa_profile::Pause>{{10, 5}}));
  EXPECT_EQ(tile.gaps[index_of(PauseContext::BeforeExchange)].longest,
            (std::vector<vessa_profile::Pause>{{30, 5}}));
  EXPECT_EQ(tile.idle[index_of(PauseContext::EndOfRun)].total_cycles, 10U);
  EXPECT_EQ(tile.idle[index_of(PauseContext::BeforeCompute)].count, 0U);
  // A tile entry without samples still has its row.
  EXPECT_EQ(result.tiles[1].physical_tile, 6U);
  EXPECT_EQ(result.tiles[1].sample_count, 0U);
}

// examples/report.json: compute in phase 1, synchronization in phase 2, exchanges in phases 0
// and 5, the epoch counting the layers; the first samples straddle the counter wrap.
ProfileReport example_report() {
  constexpr std::uint32_t wrap = 4294967296U - 3000U;  // 4294964296
  const auto layers = [&](std::uint32_t first, std::uint32_t matmul1_end, std::uint32_t matmul2_end,
                          bool host_wait) {
    std::vector<CycleSample> samples = {at(exchange, 0, 0, first, first + 1800),
                                        at(compute, 1, 0, first + 1800, matmul1_end, "gemm-f16"),
                                        at(sync, 2, 0, matmul1_end, 7400),
                                        at(compute, 3, 0, 7400, 8600, "add-f16")};
    const std::uint32_t matmul2_start = host_wait ? 8750 : 8600;
    if (host_wait) samples.push_back(at(idle, 3, 0, 8600, 8750));
    samples.push_back(at(compute, 1, 1, matmul2_start, matmul2_end, "gemm-f16"));
    samples.push_back(at(sync, 2, 1, matmul2_end, 17000));
    samples.push_back(at(compute, 4, 1, 17000, 17700, "relu-f16"));
    samples.push_back(at(exchange, 5, 1, 17700, 19000));
    return samples;
  };
  return {1'500'000'000,
          {{0, layers(wrap, 6800, 16600, false)},
           {1, layers(wrap + 10, 7210, 16200, false)},
           {2, layers(wrap, 7000, 16800, false)},
           {5, layers(wrap + 40, 6540, 16650, true)},
           {7, {}}}};
}

TEST(Phases, ExampleReport) {
  const PhaseReport result = vessa_profile::phases(example_report(), {});
  ASSERT_EQ(result.barriers.size(), 2U);
  EXPECT_EQ(result.barriers[0].phase, 2U);
  EXPECT_EQ(result.barriers[0].epoch, 0U);
  EXPECT_EQ(result.barriers[0].latecomer_tile, 1U);
  // Tiles 0, 2 and 5 arrive at 6800, 7000 and 6540 and wait for tile 1 until 7210.
  EXPECT_EQ(result.barriers[0].wait_cycles, 1290U);
  EXPECT_EQ(result.barriers[1].epoch, 1U);
  EXPECT_EQ(result.barriers[1].latecomer_tile, 2U);
  EXPECT_EQ(result.tiles.size(), 5U);
  EXPECT_EQ(result.tiles[4].sample_count, 0U);
  EXPECT_EQ(result.tiles[3].idle[index_of(PauseContext::BeforeCompute)].total_cycles, 150U);
  const auto& path = result.critical_path;
  EXPECT_EQ(path.cycles + path.uncovered_cycles, result.run.span_cycles + path.overlap_cycles);
}

TEST(Phases, EmptyReport) {
  const PhaseReport result = vessa_profile::phases({}, {});
  EXPECT_EQ(result, PhaseReport{});
}

}  // namespace

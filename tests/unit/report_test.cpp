#include "vessa_package/report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vessa_profile/sample.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileExchangeActivityKind;
using vessa_package::ProfileReport;
using vessa_package::ProfileStep;
using vessa_package::ProfileStepKind;
using vessa_package::TileProfile;

// A report with a value of its own in every field at every level, built afresh on each call, so
// that one built this way is a reference that no copy has touched.
ProfileReport report_with_every_field_set() {
  ProfileReport report;
  report.clock_hz = 1'500'000'000;
  for (std::uint32_t t = 0; t < 2; ++t) {
    TileProfile& tile = report.tiles.emplace_back();
    tile.physical_tile = 10 + t;
    for (std::uint32_t s = 0; s < 2; ++s) {
      const std::uint32_t n = 2 * t + s;
      CycleSample& sample = tile.samples.emplace_back();
      sample.start_cycle = 1000 * n;
      sample.end_cycle = 1000 * n + 500;
      ProfileStep& step = sample.step;
      step.local_index = n;
      step.phase = 3 + n;
      step.epoch = 7 + n;
      step.operation = "layer" + std::to_string(n) + "/matmul";
      step.kind = ProfileStepKind::Compute;
      step.kernel = "gemm-f16-" + std::to_string(n);
      step.metadata = {{"block", std::to_string(n)}, {"invocations", "2"}};
      step.exchange_activities = {
          {ProfileExchangeActivityKind::Send, 1000 * n + 10, 1000 * n + 20}};
      step.exchange_event_cycles = 30 + n;
    }
  }
  return report;
}

// Changes every field at every level in place, so that a part shared between a copy and its
// source shows on the other side.
void change_every_field(ProfileReport& report) {
  report.clock_hz += 1;
  for (TileProfile& tile : report.tiles) {
    tile.physical_tile += 100;
    for (CycleSample& sample : tile.samples) {
      sample.start_cycle += 1;
      sample.end_cycle += 1;
      ProfileStep& step = sample.step;
      step.local_index += 1;
      step.phase += 1;
      step.epoch += 1;
      step.operation += "'";
      step.kind = ProfileStepKind::Idle;
      step.kernel += "'";
      for (auto& entry : step.metadata) {
        entry.name += "'";
        entry.value += "'";
      }
      for (auto& activity : step.exchange_activities) {
        activity.kind = ProfileExchangeActivityKind::Receive;
        activity.start_cycle += 1;
        activity.end_cycle += 1;
      }
      step.exchange_event_cycles += 1;
    }
  }
}

// Copies are deep and independent: a copy equals its source in every field, a change to either
// leaves the other as it was, and the copy outlives its source. Assignment goes over a report that
// holds more, and other, data, so that nothing of the old contents may survive.
TEST(ReportModel, CopyIsDeepAndIndependent) {
  const struct {
    const char* name;
    ProfileReport (*copy)(const ProfileReport&);
  } cases[] = {
      {"construction", [](const ProfileReport& source) { return ProfileReport(source); }},
      {"assignment",
       [](const ProfileReport& source) {
         ProfileReport target = report_with_every_field_set();
         change_every_field(target);
         target.tiles.push_back(target.tiles.front());
         target = source;
         return target;
       }},
  };
  const ProfileReport pristine = report_with_every_field_set();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_unique<ProfileReport>(report_with_every_field_set());
    ProfileReport copy = c.copy(*source);
    EXPECT_EQ(copy, pristine) << "the copy differs from its source";

    change_every_field(copy);
    ASSERT_NE(copy, pristine);
    EXPECT_EQ(*source, pristine) << "a change to the copy reached the source";

    copy = c.copy(*source);
    change_every_field(*source);
    source.reset();
    EXPECT_EQ(copy, pristine) << "a change to the source, or its end, reached the copy";
  }
}

TEST(SampleFunctions, DurationAcrossCounterWrap) {
  const struct {
    const char* name;
    std::uint32_t start, end, expected;
  } cases[] = {
      {"plain", 5, 15, 10},
      {"equal readings", 7, 7, 0},
      {"wrap", 4294967291U, 5, 10},
      {"end below start reads as a wrap", 10, 5, 4294967291U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleSample sample;
    sample.start_cycle = c.start;
    sample.end_cycle = c.end;
    EXPECT_EQ(vessa_profile::duration(sample), c.expected);
  }
}

TEST(SampleFunctions, KindsMapOneToOneWithNames) {
  const struct {
    ProfileStepKind report_kind;
    vessa_profile::StepKind kind;
    std::string_view name;
  } cases[] = {
      {ProfileStepKind::Exchange, vessa_profile::StepKind::Exchange, "exchange"},
      {ProfileStepKind::Compute, vessa_profile::StepKind::Compute, "compute"},
      {ProfileStepKind::Synchronization, vessa_profile::StepKind::Synchronization,
       "synchronization"},
      {ProfileStepKind::Idle, vessa_profile::StepKind::Idle, "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CycleSample sample;
    sample.step.kind = c.report_kind;
    EXPECT_EQ(vessa_profile::kind_of(sample), c.kind);
    EXPECT_EQ(vessa_profile::kind_name(sample), c.name);
  }
}

}  // namespace

#include "vessa_package/report.hpp"

#include <gtest/gtest.h>

#include "vessa_profile/sample.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileStepKind;

TEST(ReportModel, CopyIsDeepAndIndependent) {
  CycleSample source;
  source.step.kernel = "gemm";
  source.step.metadata = {{"block", "0"}, {"invocations", "2"}};
  source.start_cycle = 10;
  source.end_cycle = 50;

  CycleSample copy = source;
  copy.start_cycle = 100;
  copy.end_cycle = 160;
  copy.step.metadata[0].value = "changed";

  EXPECT_EQ(source.start_cycle, 10U);
  EXPECT_EQ(source.end_cycle, 50U);
  EXPECT_EQ(source.step.metadata[0].value, "0");
  copy.step.metadata[0].value = "0";
  EXPECT_EQ(copy.step, source.step);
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

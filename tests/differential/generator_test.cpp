// The generator must keep reaching the corners the differential tests and fuzzers rely on, and
// its recorded choices must decode back into the same case: a change to either would quietly
// weaken every test built on it.
#include "generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "oracle.hpp"

namespace {

using vessa_package::CycleSample;
using vessa_package::ProfileReport;
using vessa_profile::GroupBy;
using vessa_profile::Query;
using vessa_profile::SortBy;
using vessa_test::QueryCase;

// Runs the random case generator over fixed seed ranges and checks that its output covers a list
// of named corners and survives a round trip through its recorded choices. Small predicates over
// reports, samples and queries are wrapped into corners that each judge a whole case, and a corner
// passes once a single seed reaches it. Seeds are consecutive from 0, so a result repeats exactly;
// a change to how the generator draws its choices can move a rare corner out of range.
constexpr std::uint64_t corner_seeds = 3000;
// 2^32 held in 64 bits, so that comparing it with a 32-bit reading or a sum of offsets widens the
// other side instead of wrapping.
constexpr std::uint64_t two_32 = 0x100000000ULL;

// Unsigned subtraction gives the right length across a counter wrap: from 0xFFFFFFF0 to 0x10 is
// 0x20, or 32 cycles. Equal readings count as length 0, never as a full turn.
std::uint32_t length_of(const CycleSample& sample) { return sample.end_cycle - sample.start_cycle; }

// Stops at the first sample that passes, and is false for a report without samples. A test that
// returns false throughout therefore visits every sample, which the report list test uses.
bool any_sample(const ProfileReport& report, const std::function<bool(const CycleSample&)>& test) {
  return std::ranges::any_of(
      report.tiles, [&](const auto& tile) { return std::ranges::any_of(tile.samples, test); });
}

bool any_entry(const ProfileReport& report,
               const std::function<bool(const vessa_package::ProfileMetadata&)>& test) {
  return any_sample(report, [&](const CycleSample& sample) {
    return std::ranges::any_of(sample.step.metadata, test);
  });
}

// The cast matters where char is signed: there a byte such as 0xFF is negative and would fail the
// comparison.
bool has_high_byte(const std::string& text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// One reading per tile that has samples, so positions here need not match positions in
// report.tiles. Empty tiles are skipped because front() needs an element.
std::vector<std::uint32_t> first_readings(const ProfileReport& report) {
  std::vector<std::uint32_t> readings;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) readings.push_back(tile.samples.front().start_cycle);
  }
  return readings;
}

// Compares the text, not the number it spells: "007" does not match "7", nor "+3" match "3".
bool invocations_value(const ProfileReport& report, const std::string& value) {
  return any_entry(report, [&](const auto& entry) {
    return entry.name == "invocations" && entry.value == value;
  });
}

// Counts the kinds of filter in use, not their entries: three tiles and one kernel count as 2. An
// operation_contains that is set but empty still counts. Grouping, sorting and limits are left
// out.
int filter_count(const Query& query) {
  return int{query.kind.has_value()} + int{query.kernel.has_value()} +
         int{query.operation_contains.has_value()} + int{!query.tiles.empty()} +
         int{!query.phases.empty()} + int{!query.metadata.empty()} +
         int{query.at_offset.has_value()};
}

// Whether `at_offset` sits on the start or end edge of some sample of the case.
bool instant_on_edge(const QueryCase& input, bool at_end) {
  if (!input.query.at_offset) return false;
  const std::uint32_t origin = vessa_test::oracle_cycle_origin(input.report);
  return any_sample(input.report, [&](const CycleSample& sample) {
    // The distance from the origin is taken modulo 2^32, so a start of 0x10 with an origin of
    // 0xFFFFFFF0 lies at offset 32. Only then is it widened, which lets the end edge below pass
    // 2^32.
    const std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - origin);
    const std::uint64_t edge = at_end ? offset + length_of(sample) : offset;
    // Zero-length samples are excluded because their start and end coincide, so one instant would
    // satisfy both edge corners.
    return *input.query.at_offset == edge && length_of(sample) > 0;
  });
}

// First gathers every corner, then tries them all on each seed's case, and last reports those that
// no seed reached.
TEST(Generator, ReachesEveryCorner) {
  struct Corner {
    std::string name;
    std::function<bool(const QueryCase&)> reached;
  };
  // These three helpers adapt a predicate on part of a case to one on the whole case. The
  // predicate is moved into the returned lambda, because the corner is called long after the
  // helper has returned.
  const auto report_corner = [](std::string name, std::function<bool(const ProfileReport&)> test) {
    return Corner{std::move(name),
                  [test = std::move(test)](const QueryCase& input) { return test(input.report); }};
  };
  // One matching sample anywhere in the report is enough.
  const auto sample_corner = [](std::string name, std::function<bool(const CycleSample&)> test) {
    return Corner{std::move(name), [test = std::move(test)](const QueryCase& input) {
                    return any_sample(input.report, test);
                  }};
  };
  const auto query_corner = [](std::string name, std::function<bool(const Query&)> test) {
    return Corner{std::move(name),
                  [test = std::move(test)](const QueryCase& input) { return test(input.query); }};
  };

  std::vector<Corner> corners = {
      report_corner("empty report", [](const auto& r) { return r.tiles.empty(); }),
      report_corner("empty tile",
                    [](const auto& r) {
                      return std::ranges::any_of(r.tiles,
                                                 [](const auto& t) { return t.samples.empty(); });
                    }),
      report_corner("repeated physical tile",
                    [](const auto& r) {
                      // The set is made afresh for each case; insert reports false in `second`
                      // when the number was already there.
                      std::set<std::uint32_t> seen;
                      return std::ranges::any_of(r.tiles, [&](const auto& t) {
                        return !seen.insert(t.physical_tile).second;
                      });
                    }),
      report_corner("first readings straddle the wrap",
                    [](const auto& r) {
                      // Needs one tile within the last 64 readings before the wrap and another
                      // within the first 64 after it.
                      const auto readings = first_readings(r);
                      return std::ranges::any_of(readings,
                                                 [](auto v) { return v >= two_32 - 64; }) &&
                             std::ranges::any_of(readings, [](auto v) { return v < 64; });
                    }),
      report_corner("first readings exactly 2^31 apart",
                    [](const auto& r) {
                      const auto readings = first_readings(r);
                      return std::ranges::any_of(readings, [&](std::uint32_t a) {
                        // Half a turn is the same distance in both directions modulo 2^32, so the
                        // pair is found whichever of the two is taken as `a`.
                        return std::ranges::any_of(
                            readings, [&](std::uint32_t b) { return b - a == 0x80000000U; });
                      });
                    }),
      report_corner("clock 0", [](const auto& r) { return r.clock_hz == 0; }),
      report_corner("clock 2^64-1", [](const auto& r) { return r.clock_hz == ~std::uint64_t{0}; }),
      sample_corner("sample across the wrap",
                    [](const auto& s) { return s.end_cycle < s.start_cycle; }),
      sample_corner("zero-length sample", [](const auto& s) { return length_of(s) == 0; }),
      sample_corner("length near 2^32", [](const auto& s) { return length_of(s) >= two_32 - 17; }),
      report_corner("end offset above 2^32",
                    [](const auto& r) {
                      // Adds in 64 bits: an offset of 0x80000000 plus a length of 0x80000001 ends
                      // one past 2^32 and counts, while ending exactly at 2^32 does not.
                      const std::uint32_t origin = vessa_test::oracle_cycle_origin(r);
                      return any_sample(r, [&](const CycleSample& s) {
                        return std::uint64_t{static_cast<std::uint32_t>(s.start_cycle - origin)} +
                                   length_of(s) >
                               two_32;
                      });
                    }),
      sample_corner("empty kernel", [](const auto& s) { return s.step.kernel.empty(); }),
      sample_corner("kernel \"(no kernel)\"",
                    [](const auto& s) { return s.step.kernel == "(no kernel)"; }),
      sample_corner("empty operation", [](const auto& s) { return s.step.operation.empty(); }),
      sample_corner("repeated metadata name",
                    [](const auto& s) {
                      // Names repeat only within one sample here; the same name on two samples
                      // does not count.
                      std::set<std::string> seen;
                      return std::ranges::any_of(s.step.metadata, [&](const auto& entry) {
                        return !seen.insert(entry.name).second;
                      });
                    }),
      report_corner("high byte in a metadata name",
                    [](const auto& r) {
                      return any_entry(r, [](const auto& e) { return has_high_byte(e.name); });
                    }),
      report_corner("high byte in a metadata value",
                    [](const auto& r) {
                      return any_entry(r, [](const auto& e) { return has_high_byte(e.value); });
                    }),
      sample_corner("high byte in a kernel",
                    [](const auto& s) { return has_high_byte(s.step.kernel); }),
  };
  // Names are matched exactly, so each spelling in another case is a corner of its own and must
  // turn up by itself.
  for (const char* name :
       {"invocations", "reason", "value", "Invocations", "INVOCATIONS", "Reason", "VALUE"}) {
    corners.push_back(report_corner(name, [name = std::string(name)](const auto& r) {
      return any_entry(r, [&](const auto& e) { return e.name == name; });
    }));
  }
  // Number texts that parsers may treat differently: a plus sign, leading zeros, a negative, a
  // leading space, 2^32 as the first value too large for 32 bits, and zero.
  for (const char* value : {"+3", "007", "-2", " 2", "4294967296", "0"}) {
    corners.push_back(report_corner(
        std::string("invocations ") + value,
        [value = std::string(value)](const auto& r) { return invocations_value(r, value); }));
  }
  // The casts cover groupings numbered 0 to 5. A grouping added beyond them gets no corner until
  // this bound is raised; the same holds for sort_by below.
  for (int group_by = 0; group_by < 6; ++group_by) {
    corners.push_back(query_corner(
        "group_by " + std::to_string(group_by),
        [group_by](const Query& q) { return q.group_by == static_cast<GroupBy>(group_by); }));
  }
  for (int sort_by = 0; sort_by < 5; ++sort_by) {
    corners.push_back(query_corner("sort_by " + std::to_string(sort_by), [sort_by](const Query& q) {
      return q.sort_by == static_cast<SortBy>(sort_by);
    }));
  }
  // One entry for each term that filter_count adds up; a new filter needs both, or "alone" and "no
  // filter" would ignore it.
  const std::vector<std::pair<const char*, std::function<bool(const Query&)>>> filters = {
      {"kind alone", [](const Query& q) { return q.kind.has_value(); }},
      {"kernel alone", [](const Query& q) { return q.kernel.has_value(); }},
      {"operation alone", [](const Query& q) { return q.operation_contains.has_value(); }},
      {"tiles alone", [](const Query& q) { return !q.tiles.empty(); }},
      {"phases alone", [](const Query& q) { return !q.phases.empty(); }},
      {"metadata alone", [](const Query& q) { return !q.metadata.empty(); }},
      {"at_offset alone", [](const Query& q) { return q.at_offset.has_value(); }},
  };
  for (const auto& [name, test] : filters) {
    // A count of exactly 1 together with the filter's own test means that no other filter is set.
    corners.push_back(
        query_corner(name, [test](const Query& q) { return filter_count(q) == 1 && test(q); }));
  }
  // Comparing an optional with a plain value is false when the optional is empty, for both == and
  // >=, so these predicates need no has_value check. Near 2^64 means 2^64-2 or 2^64-1.
  corners.insert(
      corners.end(),
      {
          query_corner("no filter", [](const Query& q) { return filter_count(q) == 0; }),
          query_corner("three filters combined",
                       [](const Query& q) { return filter_count(q) >= 3; }),
          query_corner("empty operation_contains",
                       [](const Query& q) { return q.operation_contains == ""; }),
          query_corner("metadata filter without value",
                       [](const Query& q) {
                         return std::ranges::any_of(q.metadata,
                                                    [](const auto& f) { return !f.value; });
                       }),
          query_corner("at_offset near 2^64",
                       [](const Query& q) { return q.at_offset >= ~std::uint64_t{0} - 1; }),
          Corner{"at_offset on a sample's start",
                 [](const QueryCase& input) { return instant_on_edge(input, false); }},
          Corner{"at_offset on a sample's end",
                 [](const QueryCase& input) { return instant_on_edge(input, true); }},
          query_corner("limit 0", [](const Query& q) { return q.limit == 0U; }),
          query_corner("limit 1", [](const Query& q) { return q.limit == 1U; }),
          query_corner("limit 2^64-1", [](const Query& q) { return q.limit == ~std::uint64_t{0}; }),
          query_corner("sample_limit 0", [](const Query& q) { return q.sample_limit == 0; }),
          query_corner("sample_limit 1", [](const Query& q) { return q.sample_limit == 1; }),
          query_corner("sample_limit 2^64-1",
                       [](const Query& q) { return q.sample_limit == ~std::uint64_t{0}; }),
      });

  // Runs parallel to `corners`, by index, so the list must not change from here on.
  std::vector<bool> reached(corners.size(), false);
  for (std::uint64_t seed = 0; seed < corner_seeds; ++seed) {
    const QueryCase input = vessa_test::random_query_case(seed);
    for (std::size_t i = 0; i < corners.size(); ++i) {
      // A corner already reached is not evaluated again, which spares most of the repeated scans
      // of a report.
      if (!reached[i]) reached[i] = corners[i].reached(input);
    }
  }
  for (std::size_t i = 0; i < corners.size(); ++i) {
    // Does not stop at the first miss, so one run names every corner that was lost.
    EXPECT_TRUE(reached[i]) << "no case in " << corner_seeds << " seeds has: " << corners[i].name
                            << " (corner " << i << ")";
  }
}

TEST(Generator, ReportListsReachCalibrationCorners) {
  bool empty_list = false;
  bool clocks_differ = false;
  bool kernel_in_two_reports = false;
  for (std::uint64_t seed = 0; seed < 500; ++seed) {
    const auto reports = vessa_test::random_report_list(seed);
    empty_list = empty_list || reports.empty();
    // reports.front() is evaluated only inside the predicate, which does not run for an empty
    // list. The first report is compared with itself too, harmlessly.
    clocks_differ = clocks_differ || std::ranges::any_of(reports, [&](const auto& r) {
                      return r.clock_hz != reports.front().clock_hz;
                    });
    std::vector<std::set<std::string>> kernels;
    for (const auto& report : reports) {
      // Adds a set for each report, even one that stays empty, so that indexes in `kernels` match
      // those in `reports`.
      auto& seen = kernels.emplace_back();
      any_sample(report, [&](const CycleSample& s) {
        if (s.step.kind == vessa_package::ProfileStepKind::Compute && !s.step.kernel.empty()) {
          seen.insert(s.step.kernel);
        }
        // Keeps any_sample going to the last sample; it serves as a plain loop here and its result
        // is not used.
        return false;
      });
    }
    // Later reports are compared with the first one only: a kernel shared by the second and third
    // but absent from the first does not count. For an empty list the loop does not run, so
    // kernels[0] is not touched.
    for (std::size_t i = 1; i < kernels.size(); ++i) {
      for (const auto& kernel : kernels[i]) {
        kernel_in_two_reports = kernel_in_two_reports || kernels[0].contains(kernel);
      }
    }
  }
  EXPECT_TRUE(empty_list);
  EXPECT_TRUE(clocks_differ);
  EXPECT_TRUE(kernel_in_two_reports);
}

// The seed corpus is written from recorded choices; decoding must give back the very case.
TEST(Generator, RecordedChoicesDecodeToSameCase) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    // `true` turns on recording. The choices are complete only after the case has been generated,
    // so source.recorded is read after that call.
    vessa_test::Source source = vessa_test::seeded_source(seed, true);
    const QueryCase generated = vessa_test::random_query_case(source);
    const QueryCase decoded = vessa_test::decode_query_case(source.recorded);
    EXPECT_EQ(decoded.report, generated.report);
    EXPECT_EQ(decoded.query, generated.query);

    // A fresh source, so that the recording holds the list's choices alone and not the query
    // case's before them.
    vessa_test::Source list_source = vessa_test::seeded_source(seed, true);
    const auto reports = vessa_test::random_report_list(list_source);
    EXPECT_EQ(vessa_test::decode_report_list(list_source.recorded), reports);
  }
}

// A byte string that runs dry gives the plainest case: no tiles, the default query.
TEST(Generator, EmptyInputDecodesToEmptyCase) {
  const QueryCase decoded = vessa_test::decode_query_case({});
  EXPECT_TRUE(decoded.report.tiles.empty());
  EXPECT_EQ(filter_count(decoded.query), 0);
  // An unset limit differs from a limit of 0, which is a corner of its own above; sample_limit is
  // a plain number whose default is 0.
  EXPECT_FALSE(decoded.query.limit);
  EXPECT_EQ(decoded.query.sample_limit, 0U);
  EXPECT_TRUE(vessa_test::decode_report_list({}).empty());
}

}  // namespace

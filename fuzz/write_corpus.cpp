// Writes the seed corpus: the recorded choices of seeded cases, which decode back into exactly
// those cases, so the fuzzers start from the generator's corner-heavy distribution.
//
//   vessa_write_corpus <query corpus dir> <calibration corpus dir> [count]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generator.hpp"

namespace {

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <query dir> <calibration dir> [count]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path query_dir(argv[1]);
  const std::filesystem::path calibration_dir(argv[2]);
  const std::uint64_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32;
  std::filesystem::create_directories(query_dir);
  std::filesystem::create_directories(calibration_dir);
  for (std::uint64_t seed = 0; seed < count; ++seed) {
    const std::string name = "seed-" + std::to_string(seed);
    vessa_test::Source query_source = vessa_test::seeded_source(seed, true);
    static_cast<void>(vessa_test::random_query_case(query_source));
    write(query_dir / name, query_source.recorded);
    vessa_test::Source list_source = vessa_test::seeded_source(seed, true);
    static_cast<void>(vessa_test::random_report_list(list_source));
    write(calibration_dir / name, list_source.recorded);
  }
  return 0;
}

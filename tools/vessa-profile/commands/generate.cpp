// The generate command: a synthetic report shaped like a real profiled run.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "bulk_synchronous.hpp"
#include "command_line.hpp"
#include "realistic.hpp"
#include "vessa_io/json_writer.hpp"

namespace vessa_cli {
namespace {

// The kinds of run the generator writes.
enum class RunShape : std::uint8_t { Realistic, BulkSynchronous };

// Pairs each spelling accepted by --shape with its value; a new RunShape needs an entry here to be
// selectable, and a branch in run_generate.
constexpr Choice<RunShape> shape_choices[] = {{"realistic", RunShape::Realistic},
                                              {"bsp", RunShape::BulkSynchronous}};

constexpr Choice<vessa_generator::PhaseLayout> layout_choices[] = {
    {"superstep", vessa_generator::PhaseLayout::PerSuperstep},
    {"kind", vessa_generator::PhaseLayout::PerKind}};

// The options that only bulk-synchronous runs take.
constexpr const char* bulk_synchronous_options[] = {"--layout", "--stragglers",
                                                    "--straggler-barriers", "--imbalance"};

// Holds the parsed options for both kinds of run. Options common to both are bound to shape alone,
// and run_generate copies them into bsp when that kind is chosen.
struct GenerateCommand {
  RunShape run = RunShape::Realistic;
  vessa_generator::RealisticShape shape;
  // Kept as the raw KERNEL=PCT text, already checked by slower_validator, and split only in
  // run_generate.
  std::optional<std::string> slower;
  vessa_generator::BulkSynchronousShape bsp;
  std::string output;
};

// A CLI11 validator of KERNEL=PCT: a kernel name, then a whole percentage of at most 1000.
[[nodiscard]] CLI::Validator slower_validator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // The last equals sign separates the parts, so a kernel name may itself contain one:
        // a=b=10 means kernel a=b and 10 percent. run_generate has to split at the same place.
        const std::size_t equals = text.rfind('=');
        // Without an equals sign percent stays empty, which the test below rejects; this also
        // avoids computing npos + 1.
        const std::string_view percent = equals == std::string::npos
                                             ? std::string_view()
                                             : std::string_view(text).substr(equals + 1);
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(percent.data(), percent.data() + percent.size(), value);
        // The end pointer must reach the end of the text, because from_chars stops at the first
        // character it cannot use: 10x would otherwise pass as 10. A sign is refused too, since
        // from_chars takes no plus, and no minus for an unsigned value. An equals sign at position
        // 0 means an empty kernel name.
        if (equals == 0 || percent.empty() || error != std::errc() ||
            end != percent.data() + percent.size() || value > 1000) {
          return "expected KERNEL=PCT, a kernel name and a whole percentage up to 1000, such as "
                 "matmul_00=10";
        }
        // CLI11 takes an empty string from a validator as acceptance and any other text as the
        // error message.
        return {};
      },
      "", "");
}

void add_options(CLI::App& sub, GenerateCommand& command) {
  auto& shape = command.shape;
  auto& bsp = command.bsp;
  add_choice(sub, "--shape", command.run, shape_choices,
             "realistic: tiles run the program's steps at their own pace; bsp: bulk-synchronous "
             "supersteps, each computing, waiting at a barrier for the slowest tile, then "
             "exchanging (default realistic)");
  sub.add_option("--tiles", shape.tiles, "Number of tiles")
      ->type_name("N")
      ->required()
      ->transform(unsigned_decimal(max_u32));
  sub.add_option("--samples", shape.samples_per_tile, "Samples on every tile")
      ->type_name("M")
      ->required()
      ->transform(unsigned_decimal(max_u32));
  sub.add_option("--seed", shape.seed, "Equal seeds give equal reports")
      ->type_name("S")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u64));
  // Has no default to show, unlike --seed: left out, noise_seed keeps the initial value it has in
  // the shape.
  sub.add_option("--noise-seed", shape.noise_seed,
                 "Vary the lengths by this seed instead: the same run of the program, measured "
                 "again")
      ->type_name("S")
      ->transform(unsigned_decimal(max_u64));
  sub.add_option("--slower", command.slower,
                 "Every sample of KERNEL takes PCT percent longer, the rest of the run as it was")
      ->type_name("KERNEL=PCT")
      ->check(slower_validator());
  sub.add_option("--kernels", shape.kernels, "Distinct compute kernels, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u32, 1));
  // The lower bound matters for the superstep layout, whose phase is k mod phases and whose epoch
  // is k div phases; neither is defined for zero phases.
  sub.add_option("--phases", shape.phases, "Distinct program phases, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u32, 1));
  sub.add_option("--epochs", shape.epochs, "Times every phase runs, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u32, 1));
  sub.add_option("--clock-hz", shape.clock_hz, "The report's clock in hertz")
      ->type_name("HZ")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u64));
  // With 3 phases, superstep 7 is phase 1, epoch 2 under superstep. Under kind, the compute step
  // of superstep 7 is phase 1, epoch 7, and its exchange step phase 0, epoch 7.
  add_choice(sub, "--layout", bsp.layout, layout_choices,
             "With --shape bsp, how steps are numbered: superstep: superstep k is phase k mod "
             "phases, epoch k div phases; kind: exchange 0, compute 1, sync 2, idle 3, epoch k "
             "(default superstep)");
  sub.add_option("--stragglers", bsp.stragglers,
                 "With --shape bsp: this many distinct tiles each late at a few barriers of its "
                 "own, never the first (default 0)")
      ->type_name("N")
      ->transform(unsigned_decimal(max_u32));
  sub.add_option("--straggler-barriers", bsp.straggler_barriers,
                 "With --shape bsp: the barriers each straggler is late at")
      ->type_name("N")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u32, 1));
  // The percentage is of the slowest other tile's compute, so 100 equals that tile and 250 takes
  // two and a half times as long. Values below 100 are refused, as such a tile would not be the
  // late one.
  sub.add_option("--imbalance", bsp.imbalance_percent,
                 "With --shape bsp: a straggler's compute as a percentage of the slowest other "
                 "tile's, 100 to 100000")
      ->type_name("PERCENT")
      ->capture_default_str()
      ->transform(unsigned_decimal(100'000, 100));
  add_output_option(sub, command.output);
  sub.footer(
      "Examples:\n"
      "  vessa-profile generate --tiles 4 --samples 20 --seed 7\n"
      "  vessa-profile generate --tiles 1472 --samples 1000 -o big.json\n"
      "  vessa-profile generate --tiles 64 --samples 500 --noise-seed 2 --slower matmul_00=10\n"
      "  vessa-profile generate --shape bsp --tiles 64 --samples 300 --stragglers 3 -o bsp.json\n"
      "  vessa-profile generate --tiles 64 --samples 500 | vessa-profile query --group-by kind -");
}

// Takes the subcommand as well as the parsed values, because the values alone can't tell an option
// that was given from one left at its default. The command is not const: the bulk-synchronous
// branch completes its bsp part in place.
int run_generate(const CLI::App& sub, GenerateCommand& command) {
  if (command.run == RunShape::Realistic) {
    for (const char* option : bulk_synchronous_options) {
      // count tells whether the option appeared on the command line, so even a value equal to the
      // default is refused in a realistic run. The names in bulk_synchronous_options must match
      // those registered in add_options.
      if (sub.count(option) > 0) {
        return complain(exit_usage, fmt::format("generate: {} applies with --shape bsp", option));
      }
    }
  }
  // Opened before the report is generated, so an output that cannot be opened ends the command
  // before the work of a large run.
  auto opened = open_output(command.output, {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);
  if (command.run == RunShape::Realistic) {
    // A copy, so that the kernel and percentage taken from --slower are added without changing the
    // parsed options.
    auto shape = command.shape;
    if (command.slower) {
      // For matmul_00=10 the equals sign is at index 9: substr(0, 9) gives matmul_00, and parsing
      // starts at index 10 with the text 10.
      const std::size_t equals = command.slower->rfind('=');
      shape.slower_kernel = command.slower->substr(0, equals);
      // The result of from_chars is not examined because slower_validator has already accepted
      // this same text as a whole number up to 1000.
      std::from_chars(command.slower->data() + equals + 1,
                      command.slower->data() + command.slower->size(), shape.slower_percent);
    }
    const auto report = vessa_generator::realistic_report(shape);
    static_cast<void>(vessa_io::write_report_json(output.stream(), report));
  } else {
    auto& bsp = command.bsp;
    const auto& shape = command.shape;
    // The shared options were parsed into shape, so each one has to be copied here before the
    // generator runs. A new option common to both kinds needs its own line, or bulk-synchronous
    // runs would not see it.
    bsp.tiles = shape.tiles;
    bsp.samples_per_tile = shape.samples_per_tile;
    bsp.kernels = shape.kernels;
    bsp.phases = shape.phases;
    bsp.epochs = shape.epochs;
    bsp.clock_hz = shape.clock_hz;
    bsp.seed = shape.seed;
    const auto report = vessa_generator::bulk_synchronous_report(bsp);
    // The writer's result is dropped on purpose; the exit status of the command comes from finish.
    static_cast<void>(vessa_io::write_report_json(output.stream(), report));
  }
  return finish(output);
}

}  // namespace

// The runner captures sub by reference for the option counts, so the CLI11 subcommand must still
// exist when it runs. The command itself is kept alive by the shared pointer, as CLI11 writes into
// its fields during parsing.
Runner add_generate(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<GenerateCommand>();
  add_options(sub, *command);
  return [command, &sub] { return run_generate(sub, *command); };
}

}  // namespace vessa_cli

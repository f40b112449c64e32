// The generate command: a synthetic report shaped like a real profiled run.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <variant>

#include "command_line.hpp"
#include "realistic.hpp"
#include "vessa_io/json_writer.hpp"

namespace vessa_cli {
namespace {

struct GenerateCommand {
  vessa_generator::RealisticShape shape;
  std::string output;
};

void add_options(CLI::App& sub, GenerateCommand& command) {
  auto& shape = command.shape;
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
  sub.add_option("--kernels", shape.kernels, "Distinct compute kernels, at least 1")
      ->type_name("N")
      ->capture_default_str()
      ->transform(unsigned_decimal(max_u32, 1));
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
  add_output_option(sub, command.output);
  sub.footer(
      "Examples:\n"
      "  vessa-profile generate --tiles 4 --samples 20 --seed 7\n"
      "  vessa-profile generate --tiles 1472 --samples 1000 -o big.json\n"
      "  vessa-profile generate --tiles 64 --samples 500 | vessa-profile query --group-by kind -");
}

int run_generate(const GenerateCommand& command) {
  auto opened = open_output(command.output, {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  auto& output = std::get<OutputFile>(opened);
  const auto report = vessa_generator::realistic_report(command.shape);
  static_cast<void>(vessa_io::write_report_json(output.stream(), report));
  return finish(output);
}

}  // namespace

Runner add_generate(CLI::App& sub, const Invocation&) {
  auto command = std::make_shared<GenerateCommand>();
  add_options(sub, *command);
  return [command] { return run_generate(*command); };
}

}  // namespace vessa_cli

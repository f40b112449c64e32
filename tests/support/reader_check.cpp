#include "reader_check.hpp"

#include <string_view>
#include <variant>

#include "vessa_io/json_writer.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_test {

namespace {

// Enough for any report that a fuzzer's input can hold; a stream that decompresses beyond it is
// stopped.
constexpr std::uint64_t memory_limit = std::uint64_t{64} << 20;

}  // namespace

std::string check_report_reading(const std::uint8_t* bytes, std::size_t size, unsigned threads) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  vessa_io::ReadOptions options;
  options.memory_limit = memory_limit;
  options.threads = threads;
  const auto read = vessa_io::parse_report("input", text, options);
  if (const auto* error = std::get_if<vessa_io::ReadError>(&read)) {
    // Only running out of memory or a decompressor that cannot start has no place in the text.
    const bool placeless = error->message.starts_with("the report does not fit") ||
                           error->message.starts_with("cannot start");
    if (error->message.empty()) return "an error without a message";
    if (error->line == 0 && !placeless) return "an error without a place: " + describe(*error);
    return {};
  }
  const auto& report = std::get<vessa_io::ReadReport>(read).report;
  const auto again = vessa_io::parse_report("written", vessa_io::report_json(report), options);
  if (const auto* error = std::get_if<vessa_io::ReadError>(&again)) {
    return "the written report cannot be read back: " + describe(*error);
  }
  if (std::get<vessa_io::ReadReport>(again).report != report) {
    return "the written report reads back different";
  }
  return {};
}

}  // namespace vessa_test

#include "reader_check.hpp"

#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "byte_source.hpp"
#include "document_text.hpp"
#include "text_stream.hpp"
#include "vessa_io/calibration_reader.hpp"
#include "vessa_io/json_writer.hpp"
#include "vessa_io/partial_file.hpp"
#include "vessa_io/report_reader.hpp"

namespace vessa_test {

namespace {

using vessa_io::ReadCalibration;
using vessa_io::ReadError;
using vessa_io::ReadReport;

// Enough for any report that a fuzzer's input can hold; a stream that decompresses beyond it is
// stopped.
constexpr std::uint64_t memory_limit = std::uint64_t{64} << 20;

[[nodiscard]] vessa_io::ReadOptions options_with(unsigned threads) {
  vessa_io::ReadOptions options;
  options.memory_limit = memory_limit;
  options.threads = threads;
  return options;
}

[[nodiscard]] std::string_view text_of(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// What is wrong with an error: only running out of memory, a decompressor that cannot start and
// a compressed stream that is damaged or cut short (said before any text of it) have no place in
// the text.
[[nodiscard]] std::string error_problem(const ReadError& error) {
  const bool placeless =
      error.message.find("does not fit in the memory available") != std::string::npos ||
      error.message.starts_with("cannot start") ||
      error.message == "the compressed stream ends early" ||
      error.message.find("stream is damaged") != std::string::npos;
  if (error.message.empty()) return "an error without a message";
  if (error.line == 0 && !error.byte && !placeless) {
    return "an error without a place: " + describe(error);
  }
  return {};
}

[[nodiscard]] std::string written_back_problem(const vessa_package::ProfileReport& report,
                                               const vessa_io::ReadOptions& options) {
  const auto again = vessa_io::parse_report("written", vessa_io::report_json(report), options);
  if (const auto* error = std::get_if<ReadError>(&again)) {
    return "the written report cannot be read back: " + describe(*error);
  }
  if (std::get<ReadReport>(again).report != report)
    return "the written report reads back different";
  return {};
}

[[nodiscard]] std::string written_back_problem(const vessa_profile::CalibrationDatabase& database) {
  const auto again = vessa_io::parse_calibration("written", vessa_io::calibration_json(database));
  if (const auto* error = std::get_if<ReadError>(&again)) {
    return "the written database cannot be read back: " + describe(*error);
  }
  const auto& read = std::get<ReadCalibration>(again);
  if (read.database != database || !read.unknown_members.empty()) {
    return "the written database reads back different";
  }
  return {};
}

// What is wrong with the outcome of reading a report or a database: an error without a place, or
// a document that does not read back equal once written.
[[nodiscard]] std::string outcome_problem(const std::variant<ReadReport, ReadError>& read,
                                          const vessa_io::ReadOptions& options) {
  if (const auto* error = std::get_if<ReadError>(&read)) return error_problem(*error);
  return written_back_problem(std::get<ReadReport>(read).report, options);
}

[[nodiscard]] std::string outcome_problem(const std::variant<ReadCalibration, ReadError>& read) {
  if (const auto* error = std::get_if<ReadError>(&read)) return error_problem(*error);
  return written_back_problem(std::get<ReadCalibration>(read).database);
}

// Whether two readings of one report came out the same. A reading stopped for memory may stop at
// another place in the text, or on the process's account of its memory, and is not compared. Nor
// is one that met a damaged or cut compressed stream: the byte source drops some of the text
// decompressed before the damage with the read that fails, so how much of it the reader sees,
// and whether an error in that text comes first, depends on how much was asked for at a time.
[[nodiscard]] bool same_reading(const std::variant<ReadReport, ReadError>& a,
                                const std::variant<ReadReport, ReadError>& b) {
  const auto* error_a = std::get_if<ReadError>(&a);
  const auto* error_b = std::get_if<ReadError>(&b);
  const auto stopped = [](const ReadError* error) {
    return error != nullptr &&
           error->message.find("does not fit in the memory available") != std::string::npos;
  };
  const auto damaged = [](const ReadError* error) {
    return error != nullptr && (error->message.find("stream is damaged") != std::string::npos ||
                                error->message == "the compressed stream ends early");
  };
  if (stopped(error_a) || stopped(error_b) || damaged(error_a) || damaged(error_b)) return true;
  if (error_a != nullptr || error_b != nullptr) {
    return error_a != nullptr && error_b != nullptr && describe(*error_a) == describe(*error_b);
  }
  const auto& read_a = std::get<ReadReport>(a);
  const auto& read_b = std::get<ReadReport>(b);
  return read_a.report == read_b.report && read_a.unknown_members == read_b.unknown_members;
}

// The report of `text` read again in reads of a few bytes each, which put an edge of the text
// stream's reads inside nearly every value, with one of the scan kernels: it must come out as
// `whole`, the reading in the stream's own sizes.
[[nodiscard]] std::string small_reads_problem(std::string_view text,
                                              const std::variant<ReadReport, ReadError>& whole,
                                              const vessa_io::ReadOptions& options) {
  namespace detail = vessa_io::detail;
  auto source = detail::ByteSource::of_text(text);
  // A decompressor that cannot start: the reading in whole said so, with no text to read.
  if (!std::holds_alternative<detail::ByteSource>(source)) return {};
  const std::vector<detail::ScanKernel> kernels = detail::supported_scan_kernels();
  detail::TextStream stream(std::move(std::get<detail::ByteSource>(source)),
                            kernels[text.size() % kernels.size()], 1 + text.size() % 61);
  const auto read = detail::read_report_text("input", std::move(stream), options);
  if (same_reading(read, whole)) return {};
  return "read in small reads, the report comes out different";
}

// CRC-32 as gzip computes it (reflected polynomial 0xEDB88320), a bit at a time: a reference
// apart from the reader's.
[[nodiscard]] std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1U) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
  }
  return ~crc;
}

// Where a stored partial keeps its size, and how long its header and checksum are.
constexpr std::size_t partial_size_at = 12;
constexpr std::size_t partial_header_size = 36;
constexpr std::size_t partial_checksum_size = 4;

[[nodiscard]] std::string partial_problem(std::string_view input) {
  const auto read = vessa_io::parse_partial("input", input, options_with(1));
  if (const auto* error = std::get_if<ReadError>(&read)) return error_problem(*error);
  const auto& partial = std::get<vessa_profile::PartialCalibration>(read);
  const std::string written = vessa_io::partial_bytes(partial);
  // Compressed input is the one form that differs from what the writer writes.
  const bool compressed = !input.empty() && (input[0] == '\x1f' || input[0] == '\x28');
  if (!compressed && written != input) return "the partial read is not written back as its bytes";
  const auto again = vessa_io::parse_partial("written", written);
  if (const auto* error = std::get_if<ReadError>(&again)) {
    return "the written partial cannot be read back: " + describe(*error);
  }
  if (std::get<vessa_profile::PartialCalibration>(again) != partial) {
    return "the written partial reads back different";
  }
  return {};
}

}  // namespace

std::string with_fitting_checksum(std::string bytes) {
  if (bytes.size() < partial_header_size + partial_checksum_size) return bytes;
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[partial_size_at + i] = static_cast<char>(bytes.size() >> (8 * i) & 0xFFU);
  }
  const std::size_t body = bytes.size() - partial_checksum_size;
  const std::uint32_t crc = crc32_of(std::string_view(bytes).substr(0, body));
  for (std::size_t i = 0; i < partial_checksum_size; ++i) {
    bytes[body + i] = static_cast<char>(crc >> (8 * i) & 0xFFU);
  }
  return bytes;
}

std::string check_partial_reading(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input = text_of(bytes, size);
  if (auto problem = partial_problem(input); !problem.empty()) return problem;
  if (auto problem = partial_problem(with_fitting_checksum(std::string(input))); !problem.empty()) {
    return "with its checksum made right: " + problem;
  }
  return {};
}

std::string check_report_reading(const std::uint8_t* bytes, std::size_t size, unsigned threads) {
  const auto options = options_with(threads);
  const auto read = vessa_io::parse_report("input", text_of(bytes, size), options);
  if (auto problem = outcome_problem(read, options); !problem.empty()) return problem;
  return small_reads_problem(text_of(bytes, size), read, options);
}

std::string check_calibration_reading(const std::uint8_t* bytes, std::size_t size) {
  return outcome_problem(vessa_io::parse_calibration("input", text_of(bytes, size)));
}

std::string check_document_reading(const std::uint8_t* bytes, std::size_t size, unsigned threads) {
  const auto options = options_with(threads);
  const std::string_view text = text_of(bytes, size);
  const auto report = vessa_io::parse_report("input", text, options);
  if (auto problem = outcome_problem(report, options); !problem.empty()) return problem;
  if (auto problem = small_reads_problem(text, report, options); !problem.empty()) return problem;
  const auto database = vessa_io::parse_calibration("input", text, options);
  if (auto problem = outcome_problem(database); !problem.empty()) return problem;
  if (auto problem = check_partial_reading(bytes, size); !problem.empty()) return problem;
  // The pool is the report reader's concern, checked above: the document is read on one thread.
  const auto read = vessa_io::parse_document("input", text, options_with(1));
  if (const auto* error = std::get_if<ReadError>(&read)) return error_problem(*error);
  if (const auto* document = std::get_if<ReadReport>(&read)) {
    const auto* expected = std::get_if<ReadReport>(&report);
    if (expected == nullptr || expected->report != document->report ||
        expected->unknown_members != document->unknown_members) {
      return "the document differs from the report that the report reader reads";
    }
    return {};
  }
  const auto& document = std::get<ReadCalibration>(read);
  const auto* expected = std::get_if<ReadCalibration>(&database);
  if (expected == nullptr || expected->database != document.database ||
      expected->unknown_members != document.unknown_members) {
    return "the document differs from the database that the database reader reads";
  }
  return {};
}

}  // namespace vessa_test

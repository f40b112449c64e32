#include "vessa_io_private/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vessa_io {

namespace {

// A reading may let the process grow to this share of the memory available when it starts: the
// rest is left for the query's own working memory and for the rest of the system.
constexpr double memory_share = 0.9;

// The text of a small file of /proc or /sys; empty when it cannot be read.
[[nodiscard]] std::string text_of(const char* path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The decimal number that `text` starts with, after white space; nullopt for anything else,
// such as cgroup v2's "max".
[[nodiscard]] std::optional<std::uint64_t> leading_number(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The "MemAvailable:" line of /proc/meminfo in bytes; nullopt without one.
[[nodiscard]] std::optional<std::uint64_t> mem_available(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    const std::size_t line_end = std::min(meminfo.find('\n', at), meminfo.size());
    const std::string_view line = meminfo.substr(at, line_end - at);
    if (line.starts_with(key)) {
      const auto kibibytes = leading_number(line.substr(key.size()));
      if (!kibibytes || *kibibytes > UINT64_MAX / 1024) return std::nullopt;
      return *kibibytes * 1024;
    }
    at = line_end + 1;
  }
  return std::nullopt;
}

// What a limit leaves of itself after `usage`; nullopt when there is no limit or use to tell.
[[nodiscard]] std::optional<std::uint64_t> left_of(std::optional<std::uint64_t> limit,
                                                   std::optional<std::uint64_t> usage) {
  if (!limit || !usage) return std::nullopt;
  return *limit > *usage ? *limit - *usage : 0;
}

}  // namespace

MemoryFacts memory_facts() {
  MemoryFacts facts;
  facts.meminfo = text_of("/proc/meminfo");
  facts.cgroup2_limit = text_of("/sys/fs/cgroup/memory.max");
  facts.cgroup2_usage = text_of("/sys/fs/cgroup/memory.current");
  facts.cgroup1_limit = text_of("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  facts.cgroup1_usage = text_of("/sys/fs/cgroup/memory/memory.usage_in_bytes");
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    facts.address_space_limit = limit.rlim_cur;
  }
  // /proc/self/statm starts with the size of the address space in pages.
  if (const auto pages = leading_number(text_of("/proc/self/statm"))) {
    facts.address_space_used = *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  return facts;
}

std::optional<std::uint64_t> available_memory(const MemoryFacts& facts) {
  std::optional<std::uint64_t> available = mem_available(facts.meminfo);
  const auto bound = [&available](std::optional<std::uint64_t> left) {
    if (left) available = available ? std::min(*available, *left) : *left;
  };
  bound(left_of(leading_number(facts.cgroup2_limit), leading_number(facts.cgroup2_usage)));
  bound(left_of(leading_number(facts.cgroup1_limit), leading_number(facts.cgroup1_usage)));
  if (facts.address_space_limit) {
    bound(left_of(facts.address_space_limit, facts.address_space_used));
  }
  return available;
}

std::uint64_t default_memory_limit(std::optional<std::uint64_t> available) {
  if (!available) return 0;
  return std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(static_cast<double>(*available) * memory_share));
}

std::uint64_t default_memory_limit() {
  return default_memory_limit(available_memory(memory_facts()));
}

}  // namespace vessa_io

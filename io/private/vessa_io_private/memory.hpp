// The memory a reading may take on the machine it runs on: what the system has available, bounded
// by the control group's limit and the process's address-space limit. The tool and the Python
// package read under the same default limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vessa_io {

// What the system says about memory, as the texts of its files; an empty text for a file that
// cannot be read.
struct MemoryFacts {
  // /proc/meminfo.
  std::string meminfo;
  // The control group's limit and use: cgroup v2's memory.max ("max": none) and memory.current.
  std::string cgroup2_limit;
  std::string cgroup2_usage;
  // cgroup v1's memory.limit_in_bytes (a huge number: none) and memory.usage_in_bytes.
  std::string cgroup1_limit;
  std::string cgroup1_usage;
  // The soft address-space limit (RLIMIT_AS) in bytes, nullopt for none, and the process's
  // address space in use now, in bytes.
  std::optional<std::uint64_t> address_space_limit;
  std::uint64_t address_space_used = 0;
};

// The facts of the process that calls it, read from /proc, /sys/fs/cgroup and getrlimit.
[[nodiscard]] MemoryFacts memory_facts();

// The memory the process may still take, in bytes: MemAvailable, bounded by what the control
// group's limit and the address-space limit leave; nullopt when none of them tells.
[[nodiscard]] std::optional<std::uint64_t> available_memory(const MemoryFacts& facts);

// The memory limit a reading takes by default: most of `available` (a share is left for the
// work that follows and for the rest of the system), at least 1 byte; 0 (no limit) when nothing
// tells what is available.
[[nodiscard]] std::uint64_t default_memory_limit(std::optional<std::uint64_t> available);

// default_memory_limit of what this process has available now.
[[nodiscard]] std::uint64_t default_memory_limit();

}  // namespace vessa_io

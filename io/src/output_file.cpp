#include "vessa_io_private/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "vessa_io/compression.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_io {

namespace {

// As the kernel's own limit on the links followed in one path lookup.
constexpr int max_symbolic_links = 40;
// Attempts at a temporary name that no other file has.
constexpr int max_temporary_names = 100;

// The file system's refusal `error` (an errno) to `what` the output `path`.
[[nodiscard]] OutputError failure(std::string_view what, std::string_view path, int error) {
  return {1, fmt::format("cannot {} {}: {}", what, path, std::strerror(error)), error};
}

// The descriptor that `path` stands for by its name alone, as "/dev/stdout" stands for 1.
// Written to directly, these names never reopen (and so never truncate or replace) whatever
// the descriptor refers to.
[[nodiscard]] std::optional<int> named_descriptor(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    int descriptor = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return descriptor;
    }
  }
  return std::nullopt;
}

[[nodiscard]] std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The text of the symbolic link at `path`.
[[nodiscard]] std::optional<std::string> link_text(const std::string& path) {
  std::string text(PATH_MAX, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Where an output path leads once its symbolic links are followed.
struct Destination {
  enum class Kind : std::uint8_t {
    // An open descriptor named by the path: written through a duplicate of it.
    Descriptor,
    // An existing file that is neither regular nor a directory: opened and written in place.
    Direct,
    // A regular file, or nothing yet: replaced through a temporary file.
    Replace,
  };
  Kind kind = Kind::Replace;
  // Direct, Replace: the path at the end of the links.
  std::string path;
  int descriptor = -1;
  // Replace: whether the file exists, and its status if so.
  bool exists = false;
  struct stat status {};
};

[[nodiscard]] std::variant<Destination, OutputError> resolve(const std::string& path) {
  std::string current = path;
  for (int links = 0; links <= max_symbolic_links; ++links) {
    Destination destination;
    if (const auto descriptor = named_descriptor(current)) {
      destination.kind = Destination::Kind::Descriptor;
      destination.descriptor = *descriptor;
      return destination;
    }
    destination.path = current;
    if (::lstat(current.c_str(), &destination.status) != 0) {
      if (errno != ENOENT) return failure("write", path, errno);
      // Nothing there yet (a dangling link included): a new regular file.
      return destination;
    }
    const mode_t mode = destination.status.st_mode;
    if (S_ISLNK(mode)) {
      const auto text = link_text(current);
      if (!text) return failure("follow the link", current, errno);
      current = text->starts_with('/') ? *text : directory_of(current) + "/" + *text;
      continue;
    }
    if (S_ISDIR(mode)) return failure("write", path, EISDIR);
    destination.kind = S_ISREG(mode) ? Destination::Kind::Replace : Destination::Kind::Direct;
    destination.exists = true;
    return destination;
  }
  return failure("write", path, ELOOP);
}

[[nodiscard]] OutputError same_as_input(std::string_view output, const InputIdentity& input) {
  return {2, fmt::format("the output {} is the input {}; nothing was written", output, input.name),
          0};
}

// The clash between the regular file open as `descriptor` and the inputs, if any.
[[nodiscard]] std::optional<OutputError> clash(int descriptor, std::string_view output,
                                               std::span<const InputIdentity> inputs) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (const auto* input = same_input(inputs, {"", status.st_dev, status.st_ino})) {
    return same_as_input(output, *input);
  }
  return std::nullopt;
}

// Temporary files that a fatal signal removes before the process ends. Signals are
// process-wide, so the table their handler reads is too; it is fixed memory, claimed and released
// with atomic states, so that the handler is async-signal-safe.
enum SlotState : int { SlotFree, SlotClaimed, SlotReady, SlotRemoving };
struct SignalSlot {
  std::atomic<int> state{SlotFree};
  // The process whose temporary file it is: a child forked meanwhile leaves it alone.
  pid_t owner = 0;
  // The temporary file's absolute path, ended by a NUL.
  std::array<char, PATH_MAX> path{};
};
// Outputs open at once whose temporary files a signal removes; beyond that, only the anonymous
// ones leave nothing behind.
constexpr std::size_t signal_slot_count = 16;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by the signal handler.
std::array<SignalSlot, signal_slot_count> signal_slots;

extern "C" void remove_temporaries_and_end(int signal) {
  for (auto& slot : signal_slots) {
    int ready = SlotReady;
    if (!slot.state.compare_exchange_strong(ready, SlotRemoving)) continue;
    // Read once the slot is held: its owner and path were written before it became ready.
    if (slot.owner == ::getpid()) {
      ::unlink(slot.path.data());
    } else {
      slot.state.store(SlotReady);
    }
  }
  // SA_RESETHAND has restored the default action: the signal ends the process once the handler
  // returns and unblocks it.
  ::raise(signal);
}

// Handles the signals that end a process, those whose action is still the default, so that a
// handler of the process's own (Python's SIGINT) or an ignored SIGPIPE stays as it is.
void remove_temporaries_on_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (const int signal : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = remove_temporaries_and_end;
      sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// Puts `path` in a free slot of the signal table: the slot's index, or -1 when none is free or
// the path is too long for one.
[[nodiscard]] int remove_on_signal(const std::string& path) {
  std::string absolute = path;
  if (!path.starts_with('/')) {
    std::array<char, PATH_MAX> directory{};
    if (::getcwd(directory.data(), directory.size()) == nullptr) return -1;
    absolute = std::string(directory.data()) + "/" + path;
  }
  if (absolute.size() >= PATH_MAX) return -1;
  remove_temporaries_on_signals();
  for (std::size_t index = 0; index < signal_slot_count; ++index) {
    auto& slot = signal_slots[index];
    int free = SlotFree;
    if (!slot.state.compare_exchange_strong(free, SlotClaimed)) continue;
    std::memcpy(slot.path.data(), absolute.c_str(), absolute.size() + 1);
    slot.owner = ::getpid();
    slot.state.store(SlotReady);
    return static_cast<int>(index);
  }
  return -1;
}

// Frees the slot of a temporary file that is gone. A slot the handler is emptying stays taken:
// the process is ending.
void keep_on_signal(int& index) {
  if (index < 0) return;
  int ready = SlotReady;
  signal_slots[static_cast<std::size_t>(index)].state.compare_exchange_strong(ready, SlotFree);
  index = -1;
}

// A hidden name in `directory` for the output's temporary file; `attempt` varies it.
[[nodiscard]] std::string temporary_name(const std::string& directory, std::uint64_t seed,
                                         int attempt) {
  return fmt::format("{}/.vessa-profile-{:x}-{:x}", directory, static_cast<unsigned>(::getpid()),
                     seed + static_cast<std::uint64_t>(attempt));
}

[[nodiscard]] std::uint64_t name_seed() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A new, empty file in `directory`, opened for writing, that only its owner may read: without a
// name (`name` empty) when `temporary` allows and the file system offers it, otherwise with a
// name no other file has.
[[nodiscard]] int create_temporary(const std::string& directory, TemporaryFile temporary,
                                   std::string& name) {
  name.clear();
  // Named at commit through /proc (see name_temporary): without it, named from the start.
  if (temporary == TemporaryFile::Anonymous && ::access("/proc/self/fd", X_OK) == 0) {
    const int descriptor = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0) return descriptor;
  }
  const std::uint64_t seed = name_seed();
  for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
    name = temporary_name(directory, seed, attempt);
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file open as `descriptor`, which has no name, a name in `directory` that
// no other file has, so that a rename can put it in place. 0, or -1 with errno set.
[[nodiscard]] int name_temporary(int descriptor, const std::string& directory, std::string& name) {
  const std::string open_file = fmt::format("/proc/self/fd/{}", descriptor);
  const std::uint64_t seed = name_seed();
  for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
    name = temporary_name(directory, seed, attempt);
    const int result =
        ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// The permissions of a new file: 0666 less the process's umask. The kernel shows the umask in
// /proc; umask() itself can only be read by setting it, which another thread could see.
[[nodiscard]] mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    std::string_view digits = std::string_view(line).substr(std::string_view("Umask:").size());
    while (digits.starts_with(' ') || digits.starts_with('\t')) digits.remove_prefix(1);
    unsigned mask = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
    if (error == std::errc()) return 0666 & ~static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes the rename that just happened in `directory` survive a crash. Best effort: the output
// is complete either way.
void sync_directory(const std::string& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

std::vector<InputIdentity> input_identities(std::span<const std::string> paths) {
  std::vector<InputIdentity> identities;
  for (const auto& path : paths) {
    struct stat status {};
    const int result = path == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
    if (result != 0 || !S_ISREG(status.st_mode)) continue;
    identities.push_back({message_name(path), status.st_dev, status.st_ino});
  }
  return identities;
}

const InputIdentity* same_input(std::span<const InputIdentity> inputs,
                                const InputIdentity& candidate) {
  for (const auto& input : inputs) {
    if (input.device == candidate.device && input.inode == candidate.inode) return &input;
  }
  return nullptr;
}

std::variant<OutputFile, OutputError> OutputFile::open(const std::string& path,
                                                       std::span<const InputIdentity> inputs,
                                                       TemporaryFile temporary) {
  OutputFile output;
  if (path.empty() || path == "-") {
    output.name_ = "standard output";
    if (auto error = clash(STDOUT_FILENO, output.name_, inputs)) return *std::move(error);
    output.stream_ = stdout;
    return output;
  }
  output.name_ = path;
  auto resolved = resolve(path);
  if (auto* error = std::get_if<OutputError>(&resolved)) return std::move(*error);
  const auto& destination = std::get<Destination>(resolved);

  int descriptor = -1;
  switch (destination.kind) {
    case Destination::Kind::Descriptor:
      descriptor = ::fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 0);
      if (descriptor < 0) return failure("write", path, errno);
      break;
    case Destination::Kind::Direct:
      descriptor = ::open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (descriptor < 0) return failure("write", path, errno);
      break;
    case Destination::Kind::Replace: {
      const auto& status = destination.status;
      if (destination.exists) {
        if (const auto* input = same_input(inputs, {"", status.st_dev, status.st_ino})) {
          return same_as_input(path, *input);
        }
        // A file marked read-only is not replaced behind its owner's back.
        if (::faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) != 0) {
          return failure("write", path, errno);
        }
      }
      descriptor = create_temporary(directory_of(destination.path), temporary, output.temporary_);
      if (descriptor < 0) {
        output.temporary_.clear();
        return failure("create a temporary file for", path, errno);
      }
      if (!output.temporary_.empty()) output.signal_slot_ = remove_on_signal(output.temporary_);
      output.target_ = destination.path;
      break;
    }
  }
  output.owns_stream_ = true;
  if (destination.kind == Destination::Kind::Descriptor) {
    if (auto error = clash(descriptor, path, inputs)) {
      ::close(descriptor);
      return *std::move(error);
    }
  }
  output.stream_ = ::fdopen(descriptor, "wb");
  if (output.stream_ == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return failure("write", path, error);
  }
  if (const auto compression = vessa_io::compression_of(path);
      compression != vessa_io::Compression::None) {
    output.compressing_ = vessa_io::compressing_stream(output.stream_, compression);
    if (output.compressing_ == nullptr) return failure("write", path, errno);
  }
  return output;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      signal_slot_(std::exchange(other.signal_slot_, -1)),
      stream_(std::exchange(other.stream_, nullptr)),
      compressing_(std::exchange(other.compressing_, nullptr)),
      owns_stream_(other.owns_stream_),
      write_errno_(other.write_errno_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    signal_slot_ = std::exchange(other.signal_slot_, -1);
    stream_ = std::exchange(other.stream_, nullptr);
    compressing_ = std::exchange(other.compressing_, nullptr);
    owns_stream_ = other.owns_stream_;
    write_errno_ = other.write_errno_;
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (compressing_ != nullptr) std::fclose(compressing_);
  compressing_ = nullptr;
  if (stream_ != nullptr && owns_stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  keep_on_signal(signal_slot_);
}

bool OutputFile::failed() const noexcept {
  if (write_errno_ != 0) return true;
  if (compressing_ != nullptr && std::ferror(compressing_) != 0) return true;
  return stream_ != nullptr && std::ferror(stream_) != 0;
}

bool OutputFile::write(std::string_view text) {
  if (failed()) return false;
  if (std::fwrite(text.data(), 1, text.size(), stream()) == text.size()) return true;
  write_errno_ = errno != 0 ? errno : EIO;
  return false;
}

std::optional<std::size_t> OutputFile::terminal_columns() const {
  const int descriptor = ::fileno(stream_);
  if (::isatty(descriptor) == 0) return std::nullopt;
  winsize size{};
  if (::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    std::size_t value = 0;
    const std::string_view text(columns);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return value;
  }
  return 80;
}

std::optional<OutputError> OutputFile::commit() {
  std::optional<OutputError> error;
  const auto fail = [&](int number) {
    if (!error) error = failure("write", name_, number);
  };
  if (write_errno_ != 0) fail(write_errno_);
  if (compressing_ != nullptr) {
    // Closing the compressing stream ends the compressed frame.
    if (std::ferror(compressing_) != 0) fail(errno != 0 ? errno : EIO);
    if (std::fclose(compressing_) != 0) fail(errno != 0 ? errno : EIO);
    compressing_ = nullptr;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) fail(errno != 0 ? errno : EIO);
  if (target_.empty()) {
    if (owns_stream_ && std::fclose(stream_) != 0) fail(errno);
    stream_ = nullptr;
    return error;
  }
  const int descriptor = ::fileno(stream_);
  // On the disk before the rename, so that a crash leaves the old file or the whole new one.
  if (!error && ::fsync(descriptor) != 0) fail(errno);
  if (!error) {
    // The output's permissions only now that it is whole: until here, only its owner could read
    // it. The replaced file's owner where the process may set it (it may not for another user's
    // file), then its permissions: a change of owner clears the set-user-ID bits.
    struct stat replaced {};
    mode_t mode = 0;
    if (::stat(target_.c_str(), &replaced) == 0) {
      if (::fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0) {
        static_cast<void>(::fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid));
      }
      mode = replaced.st_mode & 07777;
    } else {
      mode = new_file_mode();
    }
    if (::fchmod(descriptor, mode) != 0) {
      error = failure("set the permissions of", name_, errno);
    }
  }
  if (!error && temporary_.empty()) {
    if (name_temporary(descriptor, directory_of(target_), temporary_) != 0) {
      temporary_.clear();
      error = failure("create a temporary file for", name_, errno);
    } else {
      signal_slot_ = remove_on_signal(temporary_);
    }
  }
  if (std::fclose(stream_) != 0) fail(errno);
  stream_ = nullptr;
  if (!error && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = failure("replace", name_, errno);
  }
  if (error) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  } else {
    sync_directory(directory_of(target_));
  }
  temporary_.clear();
  keep_on_signal(signal_slot_);
  return error;
}

}  // namespace vessa_io

#include "vessa_io_private/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vessa_io/compression.hpp"
#include "vessa_io_private/message_name.hpp"

namespace vessa_io {

namespace {

// As the kernel's own limit on the links followed in one path lookup.
constexpr int max_symbolic_links = 40;
// Attempts at a temporary name that no other file has.
constexpr int max_temporary_names = 100;

[[nodiscard]] std::string failure(std::string_view what, std::string_view path, int error) {
  return fmt::format("cannot {} {}: {}", what, path, std::strerror(error));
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

[[nodiscard]] std::variant<Destination, std::string> resolve(const std::string& path) {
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
  return {2, fmt::format("the output {} is the input {}; nothing was written", output, input.name)};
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

// A new, empty file in `directory` with a name no other file has, opened for writing. Created
// with mode 0666 so that the process's umask applies, as to any new file.
[[nodiscard]] int create_temporary(const std::string& directory, std::string& name) {
  const auto seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
    name = fmt::format("{}/.vessa-profile-{:x}-{:x}", directory, static_cast<unsigned>(::getpid()),
                       seed + static_cast<std::uint64_t>(attempt));
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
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
                                                       std::span<const InputIdentity> inputs) {
  OutputFile output;
  if (path.empty() || path == "-") {
    output.name_ = "standard output";
    if (auto error = clash(STDOUT_FILENO, output.name_, inputs)) return *std::move(error);
    output.stream_ = stdout;
    return output;
  }
  output.name_ = path;
  auto resolved = resolve(path);
  if (auto* error = std::get_if<std::string>(&resolved)) return OutputError{1, std::move(*error)};
  const auto& destination = std::get<Destination>(resolved);

  int descriptor = -1;
  switch (destination.kind) {
    case Destination::Kind::Descriptor:
      descriptor = ::fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 0);
      if (descriptor < 0) return OutputError{1, failure("write", path, errno)};
      break;
    case Destination::Kind::Direct:
      descriptor = ::open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (descriptor < 0) return OutputError{1, failure("write", path, errno)};
      break;
    case Destination::Kind::Replace: {
      const auto& status = destination.status;
      if (destination.exists) {
        if (const auto* input = same_input(inputs, {"", status.st_dev, status.st_ino})) {
          return same_as_input(path, *input);
        }
        // A file marked read-only is not replaced behind its owner's back.
        if (::faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) != 0) {
          return OutputError{1, failure("write", path, errno)};
        }
      }
      descriptor = create_temporary(directory_of(destination.path), output.temporary_);
      if (descriptor < 0) {
        output.temporary_.clear();
        return OutputError{1, failure("create a temporary file for", path, errno)};
      }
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
    return OutputError{1, failure("write", path, error)};
  }
  if (const auto compression = vessa_io::compression_of(path);
      compression != vessa_io::Compression::None) {
    output.compressing_ = vessa_io::compressing_stream(output.stream_, compression);
    if (output.compressing_ == nullptr) return OutputError{1, failure("write", path, errno)};
  }
  return output;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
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
}

bool OutputFile::write(std::string_view text) {
  if (write_errno_ != 0) return false;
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
    if (!error) error = OutputError{1, failure("write", name_, number)};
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
  struct stat replaced {};
  if (!error && ::stat(target_.c_str(), &replaced) == 0) {
    // The replaced file's owner where the process may set it (it may not for another user's
    // file), then its permissions: a change of owner clears the set-user-ID bits.
    if (::fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0) {
      static_cast<void>(::fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid));
    }
    if (::fchmod(descriptor, replaced.st_mode & 07777) != 0) {
      error = OutputError{1, failure("set the permissions of", temporary_, errno)};
    }
  }
  if (std::fclose(stream_) != 0) fail(errno);
  stream_ = nullptr;
  if (!error && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = OutputError{1, failure("replace", name_, errno)};
  }
  if (error) {
    ::unlink(temporary_.c_str());
  } else {
    sync_directory(directory_of(target_));
  }
  temporary_.clear();
  return error;
}

}  // namespace vessa_io

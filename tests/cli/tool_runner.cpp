#include "tool_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace vessa_cli_test {

namespace {

std::string unique_name() {
  // Tests of one process share the counter; tests run by ctest in parallel differ in the pid.
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string scratch_directory() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path directory =
      std::filesystem::path(testing::TempDir()) /
      ("vessa-cli-" + std::string(info == nullptr ? "test" : info->name()) + "-" + unique_name());
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory.string();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string example_report() { return VESSA_EXAMPLE_REPORT; }

namespace {

// The unprivileged account's ids, as on Debian.
constexpr uid_t nobody_user = 65534;
constexpr gid_t nobody_group = 65534;

// What the child changes about itself before it runs the tool.
struct ChildSetup {
  // Give up root for the unprivileged user.
  bool unprivileged = false;
  // The largest file the tool may write, in bytes; a write beyond it fails with EFBIG.
  std::optional<rlim_t> file_size;
  // The largest address space the tool may take, in bytes.
  std::optional<rlim_t> address_space;
  // Standard output on a pseudo-terminal of this many columns.
  std::optional<unsigned short> terminal_columns;
};

// A pseudo-terminal in raw mode, `columns` wide: the controlling side and the terminal's
// descriptor; -1 for both when none can be had.
std::pair<int, int> open_terminal(unsigned short columns) {
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) return {-1, -1};
  const char* name =
      ::grantpt(controller) == 0 && ::unlockpt(controller) == 0 ? ::ptsname(controller) : nullptr;
  const int terminal = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  const winsize size{24, columns, 0, 0};
  if (terminal < 0 || ::tcgetattr(terminal, &mode) != 0) {
    ::close(controller);
    if (terminal >= 0) ::close(terminal);
    return {-1, -1};
  }
  ::cfmakeraw(&mode);
  static_cast<void>(::tcsetattr(terminal, TCSANOW, &mode));
  static_cast<void>(::ioctl(terminal, TIOCSWINSZ, &size));
  return {controller, terminal};
}

// Starts the tool with `arguments` and the three streams on files of `directory`, and waits for
// it.
ToolRun run_in(const std::string& directory, const std::vector<std::string>& arguments,
               const std::string& input, const ChildSetup& setup) {
  // The child's three streams are files, so nothing has to be drained while it runs.
  const std::string in_path = directory + "/stdin";
  const std::string out_path = directory + "/stdout";
  const std::string err_path = directory + "/stderr";
  write_file(in_path, input);

  std::vector<std::string> argv_storage{VESSA_PROFILE_TOOL};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ToolRun run;
  pid_t child = 0;
  if (!setup.unprivileged && !setup.file_size && !setup.address_space && !setup.terminal_columns) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int spawned =
        posix_spawn(&child, argv_storage.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      run.err = "could not start " + argv_storage.front();
      return run;
    }
  } else {
    // Opened before the fork, while the files can still be created; the child only has to
    // move them into place, change itself and run the tool.
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto [controller, terminal] =
        setup.terminal_columns ? open_terminal(*setup.terminal_columns) : std::pair{-1, out};
    if (terminal < 0) {
      run.err = "could not open a pseudo-terminal";
      return run;
    }
    child = ::fork();
    if (child == 0) {
      if (::dup2(in, 0) < 0 || ::dup2(terminal, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      if (setup.unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 ||
                                 ::setuid(nobody_user) != 0)) {
        ::_exit(127);
      }
      if (setup.file_size) {
        // Ignored, the signal lets the write fail with EFBIG instead of ending the process.
        const rlimit limit{*setup.file_size, *setup.file_size};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
          ::_exit(127);
        }
      }
      if (setup.address_space) {
        const rlimit limit{*setup.address_space, *setup.address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
      }
      ::execv(argv_storage.front().c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (controller >= 0) {
      // Drained while the tool runs, so that it never waits on a full terminal; reading ends
      // once the tool has closed its side.
      ::close(terminal);
      char buffer[4096];
      ssize_t read = 0;
      while ((read = ::read(controller, buffer, sizeof buffer)) > 0 ||
             (read < 0 && errno == EINTR)) {
        if (read > 0) run.out.append(buffer, static_cast<std::size_t>(read));
      }
      ::close(controller);
    }
    if (child < 0) {
      run.err = "could not fork";
      return run;
    }
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (!setup.terminal_columns) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& arguments, const std::string& input) {
  const std::string directory = scratch_directory();
  ToolRun run = run_in(directory, arguments, input, {});
  std::filesystem::remove_all(directory);
  return run;
}

ToolRun run_tool_unprivileged(const std::vector<std::string>& arguments) {
  const std::string directory = scratch_directory();
  ToolRun run = run_in(directory, arguments, {},
                       {::geteuid() == 0, std::nullopt, std::nullopt, std::nullopt});
  std::filesystem::remove_all(directory);
  return run;
}

ToolRun run_tool_on_terminal(const std::vector<std::string>& arguments, unsigned short columns) {
  const std::string directory = scratch_directory();
  ToolRun run = run_in(directory, arguments, {}, {false, std::nullopt, std::nullopt, columns});
  std::filesystem::remove_all(directory);
  return run;
}

ToolRun run_tool_with_file_limit(const std::vector<std::string>& arguments, std::size_t bytes) {
  const std::string directory = scratch_directory();
  ToolRun run = run_in(directory, arguments, {},
                       {false, static_cast<rlim_t>(bytes), std::nullopt, std::nullopt});
  std::filesystem::remove_all(directory);
  return run;
}

ToolRun run_tool_with_memory_limit(const std::vector<std::string>& arguments, std::size_t bytes) {
  const std::string directory = scratch_directory();
  ToolRun run = run_in(directory, arguments, {},
                       {false, std::nullopt, static_cast<rlim_t>(bytes), std::nullopt});
  std::filesystem::remove_all(directory);
  return run;
}

std::string without_warnings(const std::string& err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
    const std::string_view line(err.data() + start, end - start);
    if (!line.starts_with("vessa-profile: warning: ")) kept += line;
    start = end;
  }
  return kept;
}

}  // namespace vessa_cli_test

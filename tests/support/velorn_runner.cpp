/*
 * Runs commands for tests as child processes and collects what they leave behind. Execute forks a
 * child with its own process group, working directory, environment additions and a stdin file, and
 * sends stdout and stderr to files in a fresh temporary folder. It then polls for the child's end
 * against a deadline, kills the whole group when the deadline passes, and reads the captured text
 * back before removing the folder. RunVelorn and RunExampleControl wrap the command in mpirun and
 * add the diagnostics file, RunCommand runs it as given, and CommaLocales builds a locale folder
 * once per process.
 */
#include "tests/support/velorn_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_files.h"

namespace velorn::test {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a run that wrote nothing leaves empty
// out, err or diag instead of failing.
std::string SlurpFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

RunResult Execute(const std::string& directory, const std::vector<std::string>& command,
                  const std::vector<std::string>& environment, int timeout_seconds,
                  const std::function<void(int)>& while_running = {},
                  const std::string& input = {}) {
  char pattern[] = "/tmp/velorn-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path capture(pattern);
  const std::string out_path = (capture / "stdout").string();
  const std::string err_path = (capture / "stderr").string();
  // Without input the child reads /dev/null, so a program reading stdin sees end of file instead
  // of the test's own stdin.
  const std::string in_path = input.empty() ? "/dev/null" : (capture / "stdin").string();
  if (!input.empty()) std::ofstream(in_path, std::ios::binary) << input;

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The child's pid becomes its process group id, so kill(-child) on timeout reaches mpirun and
    // every process it started.
    setpgid(0, 0);
    // Status 126 marks a failed set-up in the child and 127 a failed execvp, so exit_status tells
    // the two apart.
    if (chdir(directory.c_str()) != 0) _exit(126);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(in_path.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }

  // Called before any wait, with the pid of the direct child (mpirun for RunVelorn), so the caller
  // can signal the run while it works.
  if (while_running) while_running(child);
  RunResult result;
  int status = 0;
  // Polls every 20 ms; after the deadline the group gets SIGKILL, and the blocking waitpid reaps
  // the child so its status is read and no zombie stays.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (true) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An end by signal is reported as 128 plus its number, as shells do (SIGKILL 9 gives 137); any
  // other status leaves the default -1.
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_status = 128 + WTERMSIG(status);
  result.out = SlurpFile(out_path);
  result.err = SlurpFile(err_path);
  std::error_code ignored;
  fs::remove_all(capture, ignored);
  return result;
}

}  // namespace

std::string RunResult::Describe() const {
  std::ostringstream text;
  text << "exit status " << exit_status << (timed_out ? " (timed out)" : "") << "\n--- stdout\n"
       << out << "\n--- stderr\n"
       << err << "\n--- diagnostics\n"
       << diag;
  return text.str();
}

RunResult RunVelorn(const RunOptions& options, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      EnvOr("VELORN_MPIEXEC", "mpirun"), "--allow-run-as-root", "--oversubscribe",
      // Unbound, so that the runs CTest starts side by side spread over the cores. Bound, every
      // run's process 0 shares core 0 and its process 1 core 1 with those of all other runs;
      // two processes that wait for each other (yielding) then step in turn with the other
      // runs, and a warm start of 4 s took over 300 s on a busy machine.
      "--bind-to", "none", "-np", std::to_string(options.processes),
      options.binary.empty() ? EnvOr("VELORN_BINARY", "velorn") : options.binary};
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunResult result = Execute(options.directory, command, options.environment,
                             options.timeout_seconds, options.while_running, options.input);
  // An empty diag_file skips the read, and a file the run never wrote gives an empty diag.
  if (!options.diag_file.empty())
    result.diag = SlurpFile(fs::path(options.directory) / options.diag_file);
  return result;
}

RunResult RunCommand(const std::string& directory, const std::vector<std::string>& command,
                     int timeout_seconds) {
  return Execute(directory, command, {}, timeout_seconds);
}

std::string ValidateDiagnostics(const std::string& xml_path, const std::string& schema_path) {
  // xmllint runs in the XML file's folder under RunCommand's default limit of 60 s.
  RunResult check = RunCommand(fs::path(xml_path).parent_path().string(),
                               {"xmllint", "--noout", "--schema", schema_path, xml_path});
  if (check.exit_status == 0) return {};
  // A failure with nothing on stderr, such as an xmllint that could not start (127), still returns
  // a non-empty message.
  return check.err.empty() ? "xmllint failed with status " + std::to_string(check.exit_status)
                           : check.err;
}

std::string DiagnosticsLine(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

RunResult RunExampleControl(const std::string& directory, int processes, int threads,
                            const std::vector<std::string>& control_files,
                            std::function<void(int pid)> while_running) {
  RunOptions options;
  options.processes = processes;
  options.directory = directory;
  options.environment = {"OMP_NUM_THREADS=" + std::to_string(threads)};
  // Several threads take the rows one at a time, so that a result depending on their order
  // shows; a thread that waits for the others sleeps (the runs of the tests share the cores,
  // and spinning threads of an inner loop with many short regions slow a run a hundredfold).
  if (threads > 1) {
    options.environment.push_back("OMP_SCHEDULE=dynamic,1");
    options.environment.push_back("OMP_WAIT_POLICY=passive");
  }
  options.timeout_seconds = 300;
  options.while_running = std::move(while_running);
  return RunVelorn(options, control_files);
}

const std::string& CommaLocales() {
  // The lambda runs once per process on first use, and later calls return the same cached string,
  // including an empty one.
  static const std::string folder = [] {
    const char* made = std::getenv("VELORN_COMMA_LOCALES");
    // The build tree's folder is taken only if it already holds de_DE.UTF-8.
    if (made != nullptr && fs::exists(fs::path(made) / "de_DE.UTF-8")) return std::string(made);
    // Static, so the folder lives as long as the process and the returned path stays valid.
    static TempDir own;
    const RunResult built = RunCommand(
        "/", {"localedef", "-i", "de_DE", "-f", "UTF-8", (own.path() / "de_DE.UTF-8").string()});
    // The own folder counts as built when localedef exits with 0 or the locale folder exists
    // anyway; otherwise the empty string is cached and no second build is tried.
    return built.exit_status == 0 || fs::exists(own.path() / "de_DE.UTF-8") ? own.path().string()
                                                                            : std::string();
  }();
  return folder;
}

}  // namespace velorn::test

#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Empty fields between tabs are kept, but one after a final tab is not: "a", tab, tab, "b" gives
// three fields, "a" and a tab only one.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');)
    fields.push_back(field);
  return fields;
}

// A log that was never written cannot be opened and gives an empty list.
std::vector<ShownLine> read_log(const std::filesystem::path& path) {
  std::vector<ShownLine> shown;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = split_tabs(line);
    // Pads short lines with empty fields, so the five reads below are in range; an empty style
    // then reads as 0.
    f.resize(5);
    shown.push_back(
        {f[0], f[1], f[2], f[3],
         static_cast<unsigned>(std::strtoul(f[4].c_str(), nullptr, 10))});
  }
  return shown;
}

// The child's environment: ours, with the script, the log and the language
// set and the other locale variables and the progress window's delay
// removed.
std::vector<std::string> child_environment(const ProgramOptions& options,
                                           const std::filesystem::path& script,
                                           const std::filesystem::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // LC_ALL and LC_MESSAGES take precedence over LANG and would hide the language chosen below.
    // The prefix test also removes an inherited RONDELO_SCRIPT_LOG.
    if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG" ||
        name.rfind("RONDELO_SCRIPT", 0) == 0 ||
        name == "RONDELO_PROGRESS_DELAY_MS")
      continue;
    env.push_back(entry);
  }
  env.push_back("RONDELO_SCRIPT=" + script.string());
  env.push_back("RONDELO_SCRIPT_LOG=" + log.string());
  env.push_back("LANG=" + options.lang);
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  return env;
}

// The processor of index `index` (counted round) among those this process
// may run on.
cpu_set_t one_of_our_processors(std::size_t index) {
  cpu_set_t ours;
  CPU_ZERO(&ours);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  // The set returned here is empty; sched_setaffinity refuses it, so a child that asked for one
  // processor exits with 123.
  if (sched_getaffinity(0, sizeof ours, &ours) != 0 || CPU_COUNT(&ours) == 0)
    return chosen;
  // With processors 2, 5 and 7 allowed, index 4 gives 4 % 3 = 1 and so processor 5.
  std::size_t wanted = index % static_cast<std::size_t>(CPU_COUNT(&ours));
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &ours)) continue;
    if (wanted-- == 0) {
      CPU_SET(cpu, &chosen);
      break;
    }
  }
  return chosen;
}

// The first `count` of the processors this process may run on.
cpu_set_t first_of_our_processors(std::size_t count) {
  cpu_set_t ours;
  CPU_ZERO(&ours);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof ours, &ours) != 0) return chosen;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
    if (CPU_ISSET(cpu, &ours)) {
      CPU_SET(cpu, &chosen);
      --count;
    }
  return chosen;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointers lead into the given strings, which must outlive them unchanged. The closing null is
// how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

void PrintTo(const ShownLine& s, std::ostream* os) {
  *os << "{" << s.kind << ", \"" << s.title << "\", \"" << s.text << "\", \""
      << s.pattern << "\", 0x" << std::hex << s.style << std::dec << "}";
}

ProgramResult run_program(const ProgramOptions& options,
                          const std::filesystem::path& work_dir) {
  const std::filesystem::path script = work_dir / ".script";
  const std::filesystem::path log = work_dir / ".log";
  const std::filesystem::path errors = work_dir / ".stderr";
  {
    std::ofstream out(script, std::ios::trunc);
    for (const std::string& line : options.script) out << line << '\n';
  }
  std::filesystem::remove(log);
  // Everything the child needs is prepared before fork: between fork and
  // exec it only changes folder, sets its limit and execs.
  std::vector<std::string> args{RONDELO_SCRIPTED_PROGRAM};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env = child_environment(options, script, log);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const rlimit limit{options.address_space_limit, options.address_space_limit};
  const cpu_set_t processor =
      options.one_processor ? one_of_our_processors(*options.one_processor)
                            : first_of_our_processors(options.processors);
  const bool held = options.one_processor || options.processors != 0;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(work_dir.c_str()) != 0) _exit(126);
    const int error_file =
        open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error_file < 0 || dup2(error_file, 2) < 0) _exit(124);
    if (held && sched_setaffinity(0, sizeof processor, &processor) != 0)
      _exit(123);
    if (options.address_space_limit != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(125);
    if (options.user &&
        (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 ||
         setuid(*options.user) != 0))
      _exit(122);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    throw std::runtime_error("wait4 failed");
  ProgramResult result;
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.log = read_log(log);
  for (const ShownLine& line : result.log)
    if (line.kind.rfind("progress", 0) != 0) result.shown.push_back(line);
  result.error_output = read_whole(errors);
  std::filesystem::remove(script);
  std::filesystem::remove(log);
  std::filesystem::remove(errors);
  return result;
}

// A program of ours (bertkit, bertsim, an example) run as a user runs it: as a process
// with its stdout and stderr on pipes (so never on a terminal).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bktest {

struct Result {
  int code = -1;
  std::string out, err;
};

struct Launch {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // after the program name
  // NAME=VALUE entries that replace or extend the environment; "NAME" alone removes it.
  std::vector<std::string> env;
  std::string stdout_file;  // stdout goes to this file (e.g. /dev/full) instead of a pipe
};

#ifdef BERTKIT_CLI
// The bertkit command line with `args`, never pointed at an instrument or a store by the
// environment.
inline Launch cli_launch(const std::vector<std::string>& args) {
  return {BERTKIT_CLI, args, {"BERTKIT_HOST", "BERTKIT_STORE"}, {}};
}
#endif

class Process {
 public:
  explicit Process(const Launch& launch) { spawn(launch); }
#ifdef BERTKIT_CLI
  // The bertkit command line, never pointed at an instrument or a store by the environment.
  explicit Process(const std::vector<std::string>& args) {
    spawn(cli_launch(args));
  }
#endif
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : fd_)
      if (fd >= 0) ::close(fd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads output until stdout holds `text` (true) or the process ends or 20 s pass.
  bool wait_for_output(const std::string& text) { return wait_for(result_.out, text); }
  bool wait_for_error(const std::string& text) { return wait_for(result_.err, text); }
  void signal(int sig) { ::kill(pid_, sig); }
  // Sends `sig` and waits (20 s at most) until the process has taken it, so a second one
  // sent afterwards is a second signal, not merged with the first while pending.
  bool signal_taken(int sig) {
    ::kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pending(sig)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(5);
    }
    return true;
  }
  const Result& so_far() const { return result_; }
  // Reads everything until both pipes close, then reaps the process.
  Result finish() {
    while (pump(1000)) {
    }
    wait();
    return result_;
  }

 private:
  void spawn(const Launch& launch) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (launch.stdout_file.empty())
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, launch.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> all{launch.program};
    all.insert(all.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& x : launch.env) {
        const std::string name = x.substr(0, x.find('='));
        replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
      }
      if (!replaced) env.push_back(entry);
    }
    for (const auto& x : launch.env)
      if (x.find('=') != std::string::npos) env.push_back(x);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, launch.program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (launch.stdout_file.empty()) {
      fd_[0] = out[0];
    } else {
      ::close(out[0]);
    }
    fd_[1] = err[0];
  }

  bool wait_for(const std::string& stream, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stream.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !pump(200)) return false;
    }
    return true;
  }

  // Is `sig` pending for the process (or one of its threads)? False once it has ended.
  bool pending(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    const unsigned long long bit = 1ull << (sig - 1);
    bool any = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
        any = any || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    }
    return any;
  }

  // One poll round; false once both pipes are closed.
  bool pump(int ms) {
    pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
    if (fd_[0] < 0 && fd_[1] < 0) return false;
    if (::poll(p, 2, ms) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_[i], buf, sizeof buf);
      if (n <= 0) {
        ::close(fd_[i]);
        fd_[i] = -1;
      } else {
        (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  void wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int fd_[2] = {-1, -1};
  Result result_;
};

inline Result run(const Launch& launch) { return Process(launch).finish(); }

}  // namespace bktest

// A zkm37d process for tests: a private runtime folder and registry under a
// fresh temporary folder, started with the given arguments and stopped (or
// killed) when done.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"

namespace zkm37::clitest {

class DaemonProcess {
 public:
  // `daemon` is the zkm37d binary; `tag` names the temporary folder.
  DaemonProcess(std::string daemon, const std::string& tag) : daemon_(std::move(daemon)) {
    dir_ =
        std::filesystem::temp_directory_path() / ("zkm37-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~DaemonProcess() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path runtimeDir() const { return dir_ / "run"; }
  std::filesystem::path registry() const { return dir_ / "registry.db"; }
  std::filesystem::path socket() const { return runtimeDir() / "zkm37-1.sock"; }
  // "ZKM37_RUNTIME_DIR='...' ZKM37_REGISTRY='...'" for a shell command line.
  std::string environment() const {
    return "ZKM37_RUNTIME_DIR='" + runtimeDir().string() + "' ZKM37_REGISTRY='" +
           registry().string() + "'";
  }

  // Starts the daemon and waits (at most 10 s) until its camera is served and
  // published (its socket, then its entry under video/).
  bool Start(const std::vector<std::string>& args = {"--emulate"}) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setenv("ZKM37_RUNTIME_DIR", runtimeDir().c_str(), 1);
      setenv("ZKM37_REGISTRY", registry().c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(daemon_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(daemon_.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && !Published(); ++i) kernel::SystemClock().SleepMs(20);
    return Published();
  }

  // SIGTERM; the daemon's exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Published() const {
    std::error_code ec;
    return std::filesystem::exists(socket(), ec) &&
           !std::filesystem::is_empty(runtimeDir() / "video", ec) && !ec;
  }

  // Sends `signal` to the running daemon (SIGSTOP: it stops answering).
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string daemon_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace zkm37::clitest

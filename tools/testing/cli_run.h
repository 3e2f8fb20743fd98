// Running the zkm37 tool from tests as a user would, and small file helpers.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zkm37::clitest {

struct CliRun {
  int status = -1;  // the exit status, or -1 when the command did not exit normally
  std::string out;  // stdout and stderr together
};

// Runs a shell command line, stderr joined to stdout.
inline CliRun RunShell(const std::string& command) {
  CliRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

#ifdef ZKM37_CLI
// Runs `zkm37 ARGS`; `environment` ("NAME='value' ...") goes before it.
inline CliRun Zkm37(const std::string& args, const std::string& environment = "") {
  return RunShell(environment + (environment.empty() ? "" : " ") + ZKM37_CLI + " " + args);
}
#endif

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zkm37::clitest

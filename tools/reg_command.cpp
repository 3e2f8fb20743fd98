// zkm37 reg: the registry from the command line.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/device_namespace.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_path.h"
#include "tools/command.h"
#include "tools/command_args.h"

namespace zkm37::tools {
namespace {

using registry::RegResult;

constexpr const char* kRegUsage =
    "usage: zkm37 reg list KEY\n"
    "       zkm37 reg get KEY VALUE\n"
    "       zkm37 reg set KEY VALUE NUMBER\n"
    "       zkm37 reg set --string KEY VALUE TEXT\n"
    "       zkm37 reg delete [--recursive] KEY [VALUE]\n"
    "       zkm37 reg --service SUBCOMMAND ...    the camera service's settings\n"
    "       zkm37 reg --registry FILE SUBCOMMAND ...\n"
    "\n"
    "KEY is an absolute registry path such as "
    "'\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Settings'\n"
    "(quote it: the shell eats backslashes). VALUE is a value name such as 'Ms to Skip Pkts'.\n"
    "Names compare without regard to case. Values are 32-bit numbers; NUMBER is decimal or\n"
    "0x-prefixed hexadecimal, 0 to 4294967295. 'delete KEY' removes the key; a key with\n"
    "subkeys (a whole hive, say) only with --recursive, which removes all below it.\n"
    "\n"
    "The database is FILE with --registry, else $ZKM37_REGISTRY, else this user's default\n"
    "(see 'zkm37 --help'); 'list' and every failure name the database read. --service reads\n"
    "the installed camera service's own settings (/var/lib/zkm37/daemon/registry.db), which\n"
    "are its user's alone: run it as root (it then acts as the service's user) or as that\n"
    "user. Names and texts are shown with control characters as \\xNN.\n"
    "Exit status: 0 done, 1 not found or failed, 2 bad command line.\n";

constexpr CommandHelp kHelp{"zkm37 reg", kRegUsage};

// Ties kHelp to UsageError, so the checks in RunReg pass only the reason and return the resulting
// status directly.
int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// The database this run reads and writes, named in what it reports.
std::string g_file;
bool g_service = false;

int Report(RegResult r, const std::string& what) {
  if (r == RegResult::kOk) return kExitOk;
  std::fprintf(stderr, "zkm37 reg: %s: %s (in %s)\n", what.c_str(), registry::RegResultText(r),
               g_file.c_str());
  if (r == RegResult::kNotFound && !g_service) {
    std::fprintf(stderr,
                 "zkm37 reg: the installed camera service keeps its own settings: 'zkm37 reg "
                 "--service ...' reads them\n");
  }
  return kExitFailure;
}

// Names and texts come from a database anyone with write access filled: a
// control character (an escape sequence for the terminal, say) is shown as
// \xNN, never sent to the terminal as it is.
std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80-0x9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    c1 ? static_cast<unsigned char>(text[++i]) : c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PrintValue(const registry::Value& v) {
  const std::string name = v.name.empty() ? "(default)" : Printable(v.name);
  switch (v.type) {
    case registry::ValueType::kDword:
      std::printf("  %-32s REG_DWORD  %u (0x%08X)\n", name.c_str(), v.dword, v.dword);
      break;
    case registry::ValueType::kString:
      std::printf("  %-32s REG_SZ     \"%s\"\n", name.c_str(), Printable(v.text).c_str());
      break;
    case registry::ValueType::kBinary:
      std::printf("  %-32s REG_BINARY", name.c_str());
      for (uint8_t b : v.data) std::printf(" %02X", b);
      std::printf("\n");
      break;
  }
}

}  // namespace

// The service's settings are its user's alone. Root reads them as that user,
// so nothing root does there can be turned against it (a planted link, a
// journal file root would own) and the service can still write what root
// wrote; anyone else must be that user.
static int BecomeServiceUser() {
  const auto uid = devices::DeviceNamespace::DaemonUser();
  if (!uid) {
    return Failure(kHelp.name, "there is no camera service user (zkm37 or ZKM37_DAEMON_USER)");
  }
  if (geteuid() == *uid) return kExitOk;
  if (geteuid() != 0) {
    return Failure(kHelp.name, "the service's settings " + registry::ServiceRegistryFile() +
                                   " are its user's alone (uid " + std::to_string(*uid) +
                                   "): run 'sudo zkm37 reg --service ...'");
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const gid_t gid = getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found
                        ? found->pw_gid
                        : static_cast<gid_t>(*uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(*uid, *uid, *uid) != 0) {
    return Failure(kHelp.name,
                   std::string("cannot act as the service's user: ") + std::strerror(errno));
  }
  return kExitOk;
}

int RunReg(int argc, char** argv) {
  std::string given;
  bool service = false;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--service") {
      service = true;
    } else if (option == "--registry") {
      if (at + 1 >= argc) return Usage(NeedsValue(option));
      given = argv[++at];
    } else if (IsOption(option) && !IsHelp(option)) {
      return Usage(UnknownOption(option));
    } else {
      break;
    }
  }
  if (service && !given.empty()) return Usage("--service and --registry name two databases");
  if (at >= argc) return Usage("missing subcommand");
  const std::string sub = argv[at];
  if (IsHelp(sub) || sub == "help") return ShowHelp(kHelp);
  std::vector<const char*> args(argv + at + 1, argv + argc);
  bool asString = false;
  bool recursive = false;
  if (sub == "delete" && !args.empty() && std::strcmp(args[0], "--recursive") == 0) {
    recursive = true;
    args.erase(args.begin());
  }
  if (sub == "set" && !args.empty() && std::strcmp(args[0], "--string") == 0) {
    asString = true;
    args.erase(args.begin());
  }
  size_t want_min = 0, want_max = 0;
  if (sub == "list")
    want_min = want_max = 1;
  else if (sub == "get")
    want_min = want_max = 2;
  else if (sub == "set")
    want_min = want_max = 3;
  else if (sub == "delete")
    want_min = 1, want_max = 2;
  else
    return Usage("unknown subcommand '" + sub + "'");
  if (args.size() < want_min || args.size() > want_max) {
    return Usage("wrong number of arguments for '" + sub + "'");
  }

  std::string why;
  if (!registry::ParseKeyPath(args[0], &why)) {
    return Usage("bad key path '" + std::string(args[0]) + "': " + why);
  }
  if (args.size() >= 2 && !registry::IsValidValueName(args[1], &why)) {
    return Usage("bad value name: " + why);
  }
  uint32_t number = 0;
  if (sub == "set" && !asString) {
    const auto parsed = ParseUnsigned(args[2], UINT32_MAX, NumberBase::kAnyBase);
    if (!parsed) {
      return Usage("'" + std::string(args[2]) +
                   "' is not a 32-bit number (0 to 4294967295, decimal or 0x hex)");
    }
    number = static_cast<uint32_t>(*parsed);
  }

  g_service = service;
  if (service) {
    if (const int status = BecomeServiceUser(); status != kExitOk) return status;
  }
  g_file = service         ? registry::ServiceRegistryFile()
           : given.empty() ? registry::DefaultRegistryFile()
                           : given;
  auto reg = registry::SqliteRegistry::Open(g_file, &why);
  if (!reg) {
    return Failure(kHelp.name, why);
  }

  const std::string key = args[0];
  if (sub == "list") {
    std::vector<std::string> subkeys;
    std::vector<registry::Value> values;
    const RegResult r = reg->ListKey(key, subkeys, values);
    if (r != RegResult::kOk) return Report(r, key);
    std::printf("%s  (in %s)\n", Printable(registry::ParseKeyPath(key)->ToString()).c_str(),
                Printable(g_file).c_str());
    for (const auto& s : subkeys) std::printf("  [%s]\n", Printable(s).c_str());
    for (const auto& v : values) PrintValue(v);
    return kExitOk;
  }
  if (sub == "get") {
    uint32_t value = 0;
    const RegResult r = reg->QueryDword(key, args[1], value);
    if (r != RegResult::kOk) return Report(r, key + " \"" + args[1] + "\"");
    std::printf("%u\n", value);
    return kExitOk;
  }
  if (sub == "set") {
    const RegResult r =
        asString ? reg->WriteString(key, args[1], args[2]) : reg->WriteDword(key, args[1], number);
    return Report(r, key + " \"" + args[1] + "\"");
  }
  // delete
  if (args.size() == 2) return Report(reg->DeleteValue(key, args[1]), key + " \"" + args[1] + "\"");
  if (!recursive) {
    std::vector<std::string> subkeys;
    std::vector<registry::Value> values;
    if (reg->ListKey(key, subkeys, values) == RegResult::kOk && !subkeys.empty()) {
      std::fprintf(stderr,
                   "zkm37 reg: %s has %zu subkey%s; add --recursive to delete it and all below "
                   "it\n",
                   key.c_str(), subkeys.size(), subkeys.size() == 1 ? "" : "s");
      return kExitUsage;
    }
  }
  return Report(reg->DeleteKey(key), key);
}

}  // namespace zkm37::tools

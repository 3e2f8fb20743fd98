// zkm37 reg: the registry from the command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    "\n"
    "KEY is an absolute registry path such as "
    "'\\Registry\\MACHINE\\SOFTWARE\\Halvex\\ZKM37\\Settings'\n"
    "(quote it: the shell eats backslashes). VALUE is a value name such as 'Ms to Skip Pkts'.\n"
    "Names compare without regard to case. Values are 32-bit numbers; NUMBER is decimal or\n"
    "0x-prefixed hexadecimal, 0 to 4294967295. 'delete KEY' removes the key; a key with\n"
    "subkeys (a whole hive, say) only with --recursive, which removes all below it.\n"
    "\n"
    "The database is $ZKM37_REGISTRY, or the machine default (see 'zkm37 --help').\n"
    "Exit status: 0 done, 1 not found or failed, 2 bad command line.\n";

constexpr CommandHelp kHelp{"reg", kRegUsage};

// Ties kHelp to UsageError, so the checks in RunReg pass only the reason and return the resulting
// status directly.
int Usage(const std::string& why) {
  return UsageError(kHelp, why);
}

// Turns a registry result into an exit status. Success prints nothing, so RunReg can return the
// result of a write or a delete straight through here. A failure puts one line on stderr, with
// `what` naming the key, or the key and the quoted value name.
int Report(RegResult r, const std::string& what) {
  if (r == RegResult::kOk) return kExitOk;
  std::fprintf(stderr, "zkm37 reg: %s: %s\n", what.c_str(), registry::RegResultText(r));
  return kExitFailure;
}

// An empty name is the key's unnamed value and is shown as "(default)". Names are padded to 32
// columns; a longer one is printed whole and pushes its row to the right. A number appears in both
// bases: 26 prints as 26 (0x0000001A).
void PrintValue(const registry::Value& v) {
  const std::string name = v.name.empty() ? "(default)" : v.name;
  switch (v.type) {
    case registry::ValueType::kDword:
      std::printf("  %-32s REG_DWORD  %u (0x%08X)\n", name.c_str(), v.dword, v.dword);
      break;
    case registry::ValueType::kString:
      std::printf("  %-32s REG_SZ     \"%s\"\n", name.c_str(), v.text.c_str());
      break;
    case registry::ValueType::kBinary:
      std::printf("  %-32s REG_BINARY", name.c_str());
      for (uint8_t b : v.data) std::printf(" %02X", b);
      std::printf("\n");
      break;
  }
}

}  // namespace

// Checks the whole command line, from subcommand to number, before the database is opened, so a
// bad command line returns without touching it. After that, each subcommand returns from its own
// block, and what falls through to the end is 'delete'.
int RunReg(int argc, char** argv) {
  if (argc < 2) return Usage("missing subcommand");
  const std::string sub = argv[1];
  if (IsHelp(sub) || sub == "help") return ShowHelp(kHelp);
  // argc is at least 2 here, so the range is valid; it is empty when the subcommand stands alone,
  // which is why the option tests below look at empty() first.
  std::vector<const char*> args(argv + 2, argv + argc);
  bool asString = false;
  bool recursive = false;
  // The option is recognised directly after the subcommand. Removing it leaves KEY at args[0] and
  // VALUE at args[1], the places that the count check and the later code rely on.
  if (sub == "delete" && !args.empty() && std::strcmp(args[0], "--recursive") == 0) {
    recursive = true;
    args.erase(args.begin());
  }
  if (sub == "set" && !args.empty() && std::strcmp(args[0], "--string") == 0) {
    asString = true;
    args.erase(args.begin());
  }
  // The bounds count the operands left after the option is removed: 'delete' takes one for a key
  // or two for a value in it.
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
  // From here on args[0] exists for each subcommand, args[1] for 'get' and 'set', and args[2] for
  // 'set'. The indexing below depends on this check.
  if (args.size() < want_min || args.size() > want_max) {
    return Usage("wrong number of arguments for '" + sub + "'");
  }

  std::string why;
  if (!registry::ParseKeyPath(args[0], &why)) {
    return Usage("bad key path '" + std::string(args[0]) + "': " + why);
  }
  // Skipped when there is no value name, as with 'list' and with 'delete' of a whole key.
  if (args.size() >= 2 && !registry::IsValidValueName(args[1], &why)) {
    return Usage("bad value name: " + why);
  }
  uint32_t number = 0;
  if (sub == "set" && !asString) {
    // The upper bound is UINT32_MAX, so the cast below loses nothing. With --string the text is
    // not parsed and `number` stays 0, unused.
    const auto parsed = ParseUnsigned(args[2], UINT32_MAX, NumberBase::kAnyBase);
    if (!parsed) {
      return Usage("'" + std::string(args[2]) +
                   "' is not a 32-bit number (0 to 4294967295, decimal or 0x hex)");
    }
    number = static_cast<uint32_t>(*parsed);
  }

  const std::string file = registry::DefaultRegistryFile();
  auto reg = registry::SqliteRegistry::Open(file, &why);
  if (!reg) {
    return Failure(kHelp.name, why);
  }

  const std::string key = args[0];
  if (sub == "list") {
    std::vector<std::string> subkeys;
    std::vector<registry::Value> values;
    const RegResult r = reg->ListKey(key, subkeys, values);
    if (r != RegResult::kOk) return Report(r, key);
    // The same text passed ParseKeyPath at the top, so the result can be dereferenced without a
    // test. The heading shows the parsed path rather than the text as typed.
    std::printf("%s\n", registry::ParseKeyPath(key)->ToString().c_str());
    for (const auto& s : subkeys) std::printf("  [%s]\n", s.c_str());
    for (const auto& v : values) PrintValue(v);
    return kExitOk;
  }
  if (sub == "get") {
    uint32_t value = 0;
    const RegResult r = reg->QueryDword(key, args[1], value);
    if (r != RegResult::kOk) return Report(r, key + " \"" + args[1] + "\"");
    // Only the decimal number goes to stdout, without name or type, so a script can take the
    // output as it is.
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
  // Reached for 'delete KEY' without a value name. If the key cannot be listed, the code goes on
  // to DeleteKey, whose result then gives the user the reason. A key with subkeys is left
  // untouched and answered with the bad command line status, because the cure is another option.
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

// The registry: keys named by absolute paths, holding named values.
//
// The driver keeps its settings here as 32-bit numbers. Key and value names
// compare without regard to (ASCII) case and keep the case they were created
// with. The store behind it is a SQLite database file shared by every process
// of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zkm37::registry {

enum class RegResult {
  kOk,
  kNotFound,   // no such key or value
  kWrongType,  // the value exists but is not a 32-bit number
  kBadPath,    // the key path or value name is malformed
  kIoError,    // the store could not be read or written
};

const char* RegResultText(RegResult result);

enum class ValueType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };

struct Value {
  std::string name;
  ValueType type = ValueType::kDword;
  uint32_t dword = 0;         // kDword
  std::string text;           // kString
  std::vector<uint8_t> data;  // kBinary
};

class Registry {
 public:
  virtual ~Registry() = default;

  // One 32-bit value. A missing key or value, or a value of another type, is a
  // failure of the query.
  virtual RegResult QueryDword(std::string_view keyPath, std::string_view valueName,
                               uint32_t& out) = 0;
  // Writes a 32-bit value, creating the key and its parents as needed.
  virtual RegResult WriteDword(std::string_view keyPath, std::string_view valueName,
                               uint32_t value) = 0;
  virtual RegResult WriteString(std::string_view keyPath, std::string_view valueName,
                                std::string_view text) = 0;
  virtual RegResult WriteBinary(std::string_view keyPath, std::string_view valueName,
                                const std::vector<uint8_t>& data) = 0;
  virtual RegResult DeleteValue(std::string_view keyPath, std::string_view valueName) = 0;
  // Deletes a key with its values and every key below it.
  virtual RegResult DeleteKey(std::string_view keyPath) = 0;
  // The key's values and the names of its immediate subkeys, in name order.
  virtual RegResult ListKey(std::string_view keyPath, std::vector<std::string>& subkeys,
                            std::vector<Value>& values) = 0;
};

// The registry database on disk.
class SqliteRegistry final : public Registry {
 public:
  // Opens (creating if needed) the database at `file` (0600), creating its
  // folder. Refuses a folder that CheckFolder refuses and a database that is
  // a symbolic link. Returns nullptr and an explanation on failure.
  static std::unique_ptr<SqliteRegistry> Open(const std::string& file, std::string* error);
  ~SqliteRegistry() override;

  RegResult QueryDword(std::string_view keyPath, std::string_view valueName,
                       uint32_t& out) override;
  RegResult WriteDword(std::string_view keyPath, std::string_view valueName,
                       uint32_t value) override;
  RegResult WriteString(std::string_view keyPath, std::string_view valueName,
                        std::string_view text) override;
  RegResult WriteBinary(std::string_view keyPath, std::string_view valueName,
                        const std::vector<uint8_t>& data) override;
  RegResult DeleteValue(std::string_view keyPath, std::string_view valueName) override;
  RegResult DeleteKey(std::string_view keyPath) override;
  RegResult ListKey(std::string_view keyPath, std::vector<std::string>& subkeys,
                    std::vector<Value>& values) override;

  const std::string& file() const { return file_; }

 private:
  struct Db;
  SqliteRegistry(std::string file, std::unique_ptr<Db> db);
  RegResult Write(std::string_view keyPath, std::string_view valueName, const Value& value);

  std::string file_;
  std::unique_ptr<Db> db_;
  std::mutex mutex_;
};

// Where the registry lives: $ZKM37_REGISTRY if set; for root
// /var/lib/zkm37/registry.db; otherwise $XDG_STATE_HOME/zkm37/registry.db
// (XDG_STATE_HOME defaulting to ~/.local/state, the home folder taken from
// the user database when HOME is not set, and /tmp/zkm37-UID/ when the user
// has no home).
std::string DefaultRegistryFile();

// The database of the installed camera service (its user's own folder, apart
// from root's: root never takes code registrations from a file that another
// user can write).
std::string ServiceRegistryFile();

// Empty when `folder` may hold a registry of this user's: a folder (or a link
// to one) of root or this user that no one else can write. Else why not.
std::string CheckFolder(const std::string& folder);

}  // namespace zkm37::registry

#include "platform/registry/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/account_names.h"
#include "platform/files/safe_file.h"
#include "platform/registry/registry_path.h"

namespace zkm37::registry {

// The switch has no default, so a compiler can warn when a new RegResult lacks a text. A number
// outside the enum falls through to "unknown"; the result is never null.
const char* RegResultText(RegResult result) {
  switch (result) {
    case RegResult::kOk:
      return "ok";
    case RegResult::kNotFound:
      return "no such key or value";
    case RegResult::kWrongType:
      return "the value is not a 32-bit number";
    case RegResult::kBadPath:
      return "malformed key path or value name";
    case RegResult::kIoError:
      return "the registry database could not be read or written";
  }
  return "unknown";
}

namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null and ok_ false, so callers test ok() before they trust a
  // step. Finalising a null statement does nothing.
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same stmt_ twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return ok_; }
  void Text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers depend on it: they
    // pass temporaries such as FoldCase(valueName), gone before Step runs. The explicit length
    // lets a view without a closing NUL be bound.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void Blob(int index, const std::vector<uint8_t>& data) {
    // An empty vector may have a null data(), which SQLite binds as NULL. The data column allows
    // NULL, and ListKey turns it back into zero bytes.
    sqlite3_bind_blob(stmt_, index, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt_); }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// The text is fetched before its byte count, because the fetch may convert the column and so
// change its size. A NULL column gives an empty string.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

}  // namespace

struct SqliteRegistry::Db {
  sqlite3* handle = nullptr;
  // Runs on Open's failure paths too, where the handle may be null or half opened; closing null
  // does nothing. Statements must be finalised before this, or SQLite refuses to close; here they
  // are locals of the methods, so they are gone by then.
  ~Db() { sqlite3_close(handle); }

  // Runs the statements in sql in turn and stops at the first that fails; the reason stays
  // readable through sqlite3_errmsg.
  bool Exec(const char* sql) {
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
};

SqliteRegistry::SqliteRegistry(std::string file, std::unique_ptr<Db> db)
    : file_(std::move(file)), db_(std::move(db)) {}

// Defined here and not in the header, since unique_ptr needs the full Db type to delete it.
SqliteRegistry::~SqliteRegistry() = default;

std::unique_ptr<SqliteRegistry> SqliteRegistry::Open(const std::string& file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<SqliteRegistry> {
    if (error) *error = "registry " + file + ": " + why;
    return nullptr;
  };
  std::error_code ec;
  const auto folder = std::filesystem::path(file).parent_path();
  if (!folder.empty()) {
    // Folders as the user's umask makes them (the database itself is 0600); a
    // folder others may write is refused, whoever made it.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("cannot create folder " + folder.string() + ": " + ec.message());
    if (std::string why = CheckFolder(folder.string()); !why.empty()) return fail(why);
  } else if (std::string why = CheckFolder("."); !why.empty()) {
    return fail(why);  // a name without a folder: the current one
  }
  // The database is its owner's alone (SQLite gives its journal files the
  // same mode). A new one is made 0600; an existing one of ours that others
  // could read is closed to them. A link in its place is never followed.
  if (const files::FileResult made = files::WriteFile(file, "", {.overwrite = false, .mode = 0600});
      !made && made.error != EEXIST) {
    return fail(made.error == ELOOP ? "is a symbolic link (not followed)" : made.message);
  }
  if (const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0) {
      fchmod(fd, st.st_mode & 0700);
    }
    close(fd);
  }
  auto db = std::make_unique<Db>();
  if (sqlite3_open_v2(
          file.c_str(), &db->handle,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
          nullptr) != SQLITE_OK) {
    return fail(db->handle ? sqlite3_errmsg(db->handle) : "cannot open");
  }
  // Several processes read and write at once: wait for each other's writes,
  // and let readers go on beside a writer. A transaction is all or nothing,
  // so a killed writer never leaves a torn value.
  sqlite3_busy_timeout(db->handle, 10000);
  if (!db->Exec("PRAGMA journal_mode=WAL;") || !db->Exec("PRAGMA synchronous=NORMAL;") ||
      !db->Exec("CREATE TABLE IF NOT EXISTS keys("
                " folded TEXT PRIMARY KEY,"  // the path in lower case: what keys compare by
                " path TEXT NOT NULL);"      // the path as created
                "CREATE TABLE IF NOT EXISTS vals("
                " key TEXT NOT NULL,"     // folded key path
                " folded TEXT NOT NULL,"  // value name in lower case
                " name TEXT NOT NULL,"
                " type INTEGER NOT NULL,"
                " data,"
                " PRIMARY KEY(key, folded));")) {
    return fail(sqlite3_errmsg(db->handle));
  }
  return std::unique_ptr<SqliteRegistry>(new SqliteRegistry(file, std::move(db)));
}

// Sets out only on kOk; on every other result the caller's number stays as it was.
RegResult SqliteRegistry::QueryDword(std::string_view keyPath, std::string_view valueName,
                                     uint32_t& out) {
  auto path = ParseKeyPath(keyPath);
  if (!path || !IsValidValueName(valueName)) return RegResult::kBadPath;
  // Declared before the statement, so that the statement is finalised first and the mutex released
  // after it. The other methods keep the same order.
  std::lock_guard lock(mutex_);
  Statement q(db_->handle, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2;");
  if (!q.ok()) return RegResult::kIoError;
  q.Text(1, path->FoldedString());
  q.Text(2, FoldCase(valueName));
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return RegResult::kNotFound;
  if (rc != SQLITE_ROW) return RegResult::kIoError;
  // Both the recorded type and SQLite's own storage class must say number. Without the second test
  // SQLite would convert text such as "12" silently.
  if (sqlite3_column_int(q.get(), 0) != static_cast<int>(ValueType::kDword) ||
      sqlite3_column_type(q.get(), 1) != SQLITE_INTEGER) {
    return RegResult::kWrongType;
  }
  const int64_t v = sqlite3_column_int64(q.get(), 1);
  // The column holds 64 bits; a number outside 0..4294967295 is refused, where the cast below
  // would cut 4294967296 down to 0.
  if (v < 0 || v > 0xFFFFFFFFll) return RegResult::kWrongType;
  out = static_cast<uint32_t>(v);
  return RegResult::kOk;
}

// The three typed writers fill only the Value member that belongs to their type; Write chooses the
// member to bind by type.
RegResult SqliteRegistry::WriteDword(std::string_view keyPath, std::string_view valueName,
                                     uint32_t value) {
  Value v;
  v.type = ValueType::kDword;
  v.dword = value;
  return Write(keyPath, valueName, v);
}

RegResult SqliteRegistry::WriteString(std::string_view keyPath, std::string_view valueName,
                                      std::string_view text) {
  Value v;
  v.type = ValueType::kString;
  v.text = text;
  return Write(keyPath, valueName, v);
}

RegResult SqliteRegistry::WriteBinary(std::string_view keyPath, std::string_view valueName,
                                      const std::vector<uint8_t>& data) {
  Value v;
  v.type = ValueType::kBinary;
  v.data = data;
  return Write(keyPath, valueName, v);
}

// Stores one value together with the key rows leading to it, all or none. The name comes from
// valueName; value.name is not read.
RegResult SqliteRegistry::Write(std::string_view keyPath, std::string_view valueName,
                                const Value& value) {
  auto path = ParseKeyPath(keyPath);
  if (!path || !IsValidValueName(valueName)) return RegResult::kBadPath;
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock at once, so the wait for another process happens here, before
  // any row has changed. The transaction belongs to the connection, so mutex_ must be held until
  // it ends.
  if (!db_->Exec("BEGIN IMMEDIATE;")) return RegResult::kIoError;
  bool ok = true;
  // The key and every parent of it.
  KeyPath prefix;
  // Writing below \Registry\MACHINE\A tries three rows: \Registry, \Registry\MACHINE and the full
  // path. OR IGNORE leaves a row already there untouched, and with it the spelling it was created
  // with. After one failure, later steps are skipped.
  for (const auto& component : path->components) {
    prefix.components.push_back(component);
    Statement k(db_->handle, "INSERT OR IGNORE INTO keys(folded, path) VALUES(?1, ?2);");
    k.Text(1, prefix.FoldedString());
    k.Text(2, prefix.ToString());
    ok = ok && k.ok() && k.Step() == SQLITE_DONE;
  }
  // On a conflict only type and data change. The name column is left out on purpose of the update,
  // which is how the first spelling outlives later writes in another case.
  Statement w(db_->handle,
              "INSERT INTO vals(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
              "ON CONFLICT(key, folded) DO UPDATE SET type = ?4, data = ?5;");
  ok = ok && w.ok();
  if (ok) {
    w.Text(1, path->FoldedString());
    w.Text(2, FoldCase(valueName));
    w.Text(3, valueName);
    w.Int(4, static_cast<int64_t>(value.type));
    switch (value.type) {
      case ValueType::kDword:
        // Widened to 64 bits without a sign, so 0xFFFFFFFF is stored as 4294967295 and passes
        // QueryDword's range check.
        w.Int(5, value.dword);
        break;
      case ValueType::kString:
        w.Text(5, value.text);
        break;
      case ValueType::kBinary:
        w.Blob(5, value.data);
        break;
    }
    ok = w.Step() == SQLITE_DONE;
  }
  if (!ok) {
    db_->Exec("ROLLBACK;");
    return RegResult::kIoError;
  }
  return db_->Exec("COMMIT;") ? RegResult::kOk : RegResult::kIoError;
}

// Removes only the value's row; the key's row stays, so ListKey still finds a key left without
// values.
RegResult SqliteRegistry::DeleteValue(std::string_view keyPath, std::string_view valueName) {
  auto path = ParseKeyPath(keyPath);
  if (!path || !IsValidValueName(valueName)) return RegResult::kBadPath;
  std::lock_guard lock(mutex_);
  Statement d(db_->handle, "DELETE FROM vals WHERE key = ?1 AND folded = ?2;");
  if (!d.ok()) return RegResult::kIoError;
  d.Text(1, path->FoldedString());
  d.Text(2, FoldCase(valueName));
  if (d.Step() != SQLITE_DONE) return RegResult::kIoError;
  // The change count belongs to the connection; holding mutex_ keeps another thread's statement
  // from replacing it first.
  return sqlite3_changes(db_->handle) > 0 ? RegResult::kOk : RegResult::kNotFound;
}

RegResult SqliteRegistry::DeleteKey(std::string_view keyPath) {
  auto path = ParseKeyPath(keyPath);
  if (!path) return RegResult::kBadPath;
  const std::string folded = path->FoldedString();
  // The closing backslash limits the prefix match to real descendants: with \a\b deleted, \a\b\c
  // matches "\a\b\" and \a\bx does not. Comparing with substr also avoids LIKE, where % and _ in a
  // name would act as wildcards.
  const std::string below = folded + "\\";
  std::lock_guard lock(mutex_);
  if (!db_->Exec("BEGIN IMMEDIATE;")) return RegResult::kIoError;
  int removed = 0;
  bool ok = true;
  for (const char* sql :
       {"DELETE FROM vals WHERE key = ?1 OR substr(key, 1, length(?2)) = ?2;",
        "DELETE FROM keys WHERE folded = ?1 OR substr(folded, 1, length(?2)) = ?2;"}) {
    Statement d(db_->handle, sql);
    ok = ok && d.ok();
    if (!ok) break;
    d.Text(1, folded);
    d.Text(2, below);
    ok = d.Step() == SQLITE_DONE;
    // Only the count from the keys table survives the loop, so kNotFound means that no key row
    // matched. Swapping the two statements would make a key without values look missing.
    removed = sqlite3_changes(db_->handle);  // the keys statement runs last
  }
  if (!ok) {
    db_->Exec("ROLLBACK;");
    return RegResult::kIoError;
  }
  if (!db_->Exec("COMMIT;")) return RegResult::kIoError;
  return removed > 0 ? RegResult::kOk : RegResult::kNotFound;
}

RegResult SqliteRegistry::ListKey(std::string_view keyPath, std::vector<std::string>& subkeys,
                                  std::vector<Value>& values) {
  // Cleared before the path is checked, so nothing from an earlier call remains even on kBadPath.
  subkeys.clear();
  values.clear();
  auto path = ParseKeyPath(keyPath);
  if (!path) return RegResult::kBadPath;
  const std::string folded = path->FoldedString();
  const std::string below = folded + "\\";
  std::lock_guard lock(mutex_);
  // One read transaction around both SELECTs gives them the same snapshot; a writer in another
  // process cannot slip in between the keys and the values.
  if (!db_->Exec("BEGIN;")) return RegResult::kIoError;
  bool exists = false;
  bool ok = true;
  {
    Statement k(
        db_->handle,
        "SELECT folded, path FROM keys WHERE folded = ?1 OR substr(folded, 1, length(?2)) = ?2 "
        "ORDER BY folded;");
    ok = k.ok();
    if (ok) {
      k.Text(1, folded);
      k.Text(2, below);
      int rc;
      while ((rc = k.Step()) == SQLITE_ROW) {
        const std::string f = ColumnText(k.get(), 0);
        if (f == folded) {
          exists = true;
        } else if (f.find('\\', below.size()) == std::string::npos) {
          const std::string p = ColumnText(k.get(), 1);
          subkeys.push_back(p.substr(p.rfind('\\') + 1));
        }
      }
      ok = rc == SQLITE_DONE;
    }
  }
  if (ok && exists) {
    Statement v(db_->handle, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded;");
    ok = v.ok();
    if (ok) {
      v.Text(1, folded);
      int rc;
      while ((rc = v.Step()) == SQLITE_ROW) {
        Value value;
        value.name = ColumnText(v.get(), 0);
        value.type = static_cast<ValueType>(sqlite3_column_int(v.get(), 1));
        switch (value.type) {
          case ValueType::kDword:
            value.dword = static_cast<uint32_t>(sqlite3_column_int64(v.get(), 2));
            break;
          case ValueType::kString:
            value.text = ColumnText(v.get(), 2);
            break;
          // A type number that is neither kDword nor kString is reported as kBinary with its raw
          // bytes.
          default: {
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(v.get(), 2));
            value.data.assign(blob, blob + sqlite3_column_bytes(v.get(), 2));
            value.type = ValueType::kBinary;
          }
        }
        values.push_back(std::move(value));
      }
      ok = rc == SQLITE_DONE;
    }
  }
  db_->Exec("COMMIT;");
  if (!ok) return RegResult::kIoError;
  // The key's own row decides, so an existing key with no values and no subkeys gives kOk and two
  // empty lists.
  return exists ? RegResult::kOk : RegResult::kNotFound;
}

std::string DefaultRegistryFile() {
  if (const char* env = std::getenv("ZKM37_REGISTRY"); env && *env) return env;
  if (geteuid() == 0) return "/var/lib/zkm37/registry.db";
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/zkm37/registry.db";
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/' && std::string_view(found->pw_dir) != "/") {
      struct stat st {};
      // A system user's home is often a folder that does not exist.
      if (stat(found->pw_dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        home = found->pw_dir;
      }
    }
  }
  if (!home.empty()) return home + "/.local/state/zkm37/registry.db";
  // No home at all: a folder of this user's own in /tmp, which Open refuses
  // unless it is this user's and private.
  return "/tmp/zkm37-" + std::to_string(geteuid()) + "/registry.db";
}

std::string ServiceRegistryFile() {
  return "/var/lib/zkm37/daemon/registry.db";
}

std::string CheckFolder(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode) && stat(folder.c_str(), &st) != 0) {
    return folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "its folder " + folder + " belongs to user " + std::to_string(st.st_uid) +
           ", not to root or this user; refusing it (set ZKM37_REGISTRY to a file in a folder "
           "of your own)";
  }
  if ((st.st_mode & 022) != 0) {
    return "its folder " + folder + " can be written by other users (mode " +
           files::ModeText(st.st_mode) +
           "); refusing it (chmod go-w the folder, or set ZKM37_REGISTRY)";
  }
  return {};
}

}  // namespace zkm37::registry

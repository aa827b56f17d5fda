// The per-user value store: one SQLite database stands for the registry hive.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {

// ---- Per-user value store ----------------------------------------------------------------------

// Linux has no registry: one SQLite database per user stands for the current user's hive,
// ${XDG_CONFIG_HOME:-$HOME/.config}/Vantrell/registry.sqlite3 (folder 0700, file 0600, made by
// the first write). It keeps the registry's key paths, value names, type codes and bytes:
//   registry_keys(path)                          every key that exists, by full path
//   registry_values(key_path, name, type, data)  the values of each key
// Both compare names without regard to ASCII case (COLLATE NOCASE), as the registry does.
// An open key is one connection. A key opened for all access holds a write transaction from
// the open to the flush (or the close), so the writes of one operation appear together; a key
// opened for reading holds a read transaction, so its reads see one state. Every statement
// binds its names and data as parameters.

struct ValueKey {
    sqlite3* db = nullptr;
    std::string path;  // normalised: components joined by '\', no trailing '\'
    enum class Transaction { None, Read, Write } transaction = Transaction::None;
};

namespace {

// Long enough for any other writer to finish: a write waits rather than being lost.
constexpr int kStoreBusyTimeoutMs = 10000;
const char kStoreFolder[] = "Vantrell";
const char kStoreFile[] = "registry.sqlite3";

const char kSchemaSql[] =
    "CREATE TABLE IF NOT EXISTS registry_keys ("
    " path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS registry_values ("
    " key_path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (key_path, name));";

// The per-user configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::string config_home() { return posix::xdg_folder("XDG_CONFIG_HOME", ".config"); }

// The database's path; with in_create, its folder and an empty file 0600 are made when missing.
std::string store_path(bool in_create) {
    const std::string home = config_home();
    if (home.empty()) return std::string();
    const std::string folder = home + "/" + kStoreFolder;
    const std::string path = folder + "/" + kStoreFile;
    if (in_create) {
        if (!posix::make_private_folders(folder)) return std::string();
        const posix::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.valid()) {
            fchmod(fd.get(), 0600);
        } else if (errno != EEXIST) {
            return std::string();
        }
    }
    return path;
}

// Splits a key path at '\' and joins it again without a trailing '\'. False for a path with an
// empty component, which names no key. out_prefixes receives the path of every key on the way.
bool normalise_key_path(const std::string& in_path, std::string* out_path, std::vector<std::string>* out_prefixes) {
    std::string path = in_path;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    out_path->clear();
    if (path.empty()) return true;  // the root of the hive
    for (size_t start = 0;;) {
        const size_t end = path.find('\\', start);
        const size_t length = (end == std::string::npos ? path.size() : end) - start;
        if (length == 0) return false;
        *out_path = path.substr(0, start + length);
        if (out_prefixes != nullptr) out_prefixes->push_back(*out_path);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// One prepared statement; its texts are constants, everything variable is bound.
class Statement {
public:
    Statement(sqlite3* in_db, const char* in_sql) {
        if (sqlite3_prepare_v2(in_db, in_sql, -1, &m_p_stmt, nullptr) != SQLITE_OK) m_p_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_p_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_p_stmt != nullptr; }
    Statement& text(int in_index, const std::string& in_value) {
        if (m_p_stmt) sqlite3_bind_text(m_p_stmt, in_index, in_value.data(), static_cast<int>(in_value.size()),
                                        SQLITE_TRANSIENT);
        return *this;
    }
    Statement& number(int in_index, int64_t in_value) {
        if (m_p_stmt) sqlite3_bind_int64(m_p_stmt, in_index, in_value);
        return *this;
    }
    Statement& blob(int in_index, const void* in_data, uint32_t in_size) {
        // A zero-length blob, never NULL, for empty data.
        if (m_p_stmt) sqlite3_bind_blob(m_p_stmt, in_index, in_size ? in_data : "", static_cast<int>(in_size),
                                        SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_p_stmt ? sqlite3_step(m_p_stmt) : SQLITE_ERROR; }
    sqlite3_stmt* get() const { return m_p_stmt; }

private:
    sqlite3_stmt* m_p_stmt = nullptr;
};

bool run(sqlite3* in_db, const char* in_sql) { return sqlite3_exec(in_db, in_sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool key_exists(ValueKey* in_key, const std::string& in_path) {
    if (in_path.empty()) return true;
    Statement query(in_key->db, "SELECT 1 FROM registry_keys WHERE path = ?1");
    return query.text(1, in_path).step() == SQLITE_ROW;
}

// Ends the key's transaction: kept with COMMIT, or undone.
void end_transaction(ValueKey* in_key, bool in_keep) {
    if (in_key->transaction == ValueKey::Transaction::None) return;
    if (!in_keep || !run(in_key->db, "COMMIT")) run(in_key->db, "ROLLBACK");
    in_key->transaction = ValueKey::Transaction::None;
}

// Makes sure a write transaction is open; a read transaction is ended first, since one that
// another writer has overtaken could not become a write transaction.
bool begin_write(ValueKey* in_key) {
    if (in_key->transaction == ValueKey::Transaction::Write) return true;
    end_transaction(in_key, true);
    // IMMEDIATE takes the write lock at once, waiting out other writers (the busy time-out).
    if (!run(in_key->db, "BEGIN IMMEDIATE")) return false;
    in_key->transaction = ValueKey::Transaction::Write;
    return true;
}

// Write-ahead logging lets readers go on while a writer works; it stays set in the file. The
// switch needs the database to itself and reports busy at once instead of waiting, so it is
// tried again for as long as any other wait would last.
bool use_write_ahead_log(sqlite3* in_db) {
    for (int waited_ms = 0;; waited_ms += 5) {
        const int status = sqlite3_exec(in_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (status == SQLITE_OK) return true;
        if (status != SQLITE_BUSY || waited_ms >= kStoreBusyTimeoutMs) return false;
        sqlite3_sleep(5);
    }
}

void release_key(ValueKey* in_key) {
    end_transaction(in_key, false);
    sqlite3_close_v2(in_key->db);
    delete in_key;
}

// Opens a connection to the database. With in_create the database, its folder and its tables
// are made when missing; without, a missing database fails. Null on failure (for instance a
// file that is not a database).
ValueKey* connect(const std::string& in_path, bool in_create) {
    const std::string file = store_path(in_create);
    if (file.empty()) return nullptr;
    ValueKey* key = new (std::nothrow) ValueKey;
    if (key == nullptr) return nullptr;
    key->path = in_path;
    if (sqlite3_open_v2(file.c_str(), &key->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        release_key(key);
        return nullptr;
    }
    sqlite3_busy_timeout(key->db, kStoreBusyTimeoutMs);
    // A commit is on disk when it returns, the counterpart of the registry's flush.
    bool ok = run(key->db, "PRAGMA synchronous = FULL");
    if (ok && in_create) {
        ok = use_write_ahead_log(key->db) && begin_write(key) && run(key->db, kSchemaSql);
    }
    if (!ok) {
        release_key(key);
        return nullptr;
    }
    return key;
}

// The database path of subkey in_subkey of in_key; false when it names no key.
bool subkey_path(const ValueKey* in_key, const char* in_subkey, std::string* out_path) {
    std::string joined = in_key->path;
    if (in_subkey[0] != '\0') joined += (joined.empty() ? "" : "\\") + std::string(in_subkey);
    return normalise_key_path(joined, out_path, nullptr);
}

}  // namespace

ValueKey* open_value_key(const char* in_path, KeyAccess in_access) {
    std::string path;
    if (!normalise_key_path(in_path, &path, nullptr)) return nullptr;
    ValueKey* key = connect(path, false);
    if (key == nullptr) return nullptr;
    bool ok = false;
    if (in_access == KeyAccess::All) {
        ok = begin_write(key);
    } else if (run(key->db, "BEGIN")) {
        key->transaction = ValueKey::Transaction::Read;
        ok = true;
    }
    // The first read fixes what the read transaction sees; a corrupt database fails here.
    if (!ok || !key_exists(key, path)) {
        release_key(key);
        return nullptr;
    }
    return key;
}

ValueKey* create_value_key(const char* in_path) {
    std::string path;
    std::vector<std::string> prefixes;
    if (!normalise_key_path(in_path, &path, &prefixes)) return nullptr;
    ValueKey* key = connect(path, true);
    if (key == nullptr) return nullptr;
    for (const std::string& prefix : prefixes) {
        Statement insert(key->db, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
        if (insert.text(1, prefix).step() != SQLITE_DONE) {
            release_key(key);
            return nullptr;
        }
    }
    return key;
}

void flush_value_key(ValueKey* in_key) {
    if (in_key->transaction == ValueKey::Transaction::Write) end_transaction(in_key, true);
}

void close_value_key(ValueKey* in_key) {
    end_transaction(in_key, true);
    sqlite3_close_v2(in_key->db);
    delete in_key;
}

namespace {

// The type codes the store's file keeps: the registry's own, as docs/settings-store.md gives
// them to other programs that read the file.
constexpr int64_t kStoredText = 1;
constexpr int64_t kStoredBinary = 3;
constexpr int64_t kStoredDword = 4;

ValueType value_type_of(int64_t in_stored) {
    switch (in_stored) {
        case kStoredText:
            return ValueType::Text;
        case kStoredBinary:
            return ValueType::Binary;
        case kStoredDword:
            return ValueType::Dword;
        default:
            return ValueType::Other;
    }
}

int64_t stored_type_of(ValueType in_type) {
    switch (in_type) {
        case ValueType::Text:
            return kStoredText;
        case ValueType::Dword:
            return kStoredDword;
        case ValueType::Binary:
        case ValueType::Other:
            break;
    }
    return kStoredBinary;
}

}  // namespace

bool query_value(ValueKey* in_key, const char* in_name, ValueType* out_type, void* out_data, uint32_t* io_size) {
    Statement query(in_key->db, "SELECT type, data FROM registry_values WHERE key_path = ?1 AND name = ?2");
    if (query.text(1, in_key->path).text(2, in_name).step() != SQLITE_ROW) return false;
    const int size = sqlite3_column_bytes(query.get(), 1);
    if (size < 0 || static_cast<uint32_t>(size) > *io_size) return false;
    if (size > 0) std::memcpy(out_data, sqlite3_column_blob(query.get(), 1), static_cast<size_t>(size));
    *out_type = value_type_of(sqlite3_column_int64(query.get(), 0));
    *io_size = static_cast<uint32_t>(size);
    return true;
}

void set_value(ValueKey* in_key, const char* in_name, ValueType in_type, const void* in_data, uint32_t in_size) {
    if (!begin_write(in_key)) return;
    // A key that another process deleted meanwhile takes no values, as in the registry.
    Statement insert(in_key->db,
                     "INSERT OR REPLACE INTO registry_values (key_path, name, type, data)"
                     " SELECT ?1, ?2, ?3, ?4 WHERE ?1 = '' OR EXISTS (SELECT 1 FROM registry_keys WHERE path = ?1)");
    insert.text(1, in_key->path).text(2, in_name).number(3, stored_type_of(in_type)).blob(4, in_data, in_size);
    insert.step();
}

void delete_value(ValueKey* in_key, const char* in_name) {
    if (!begin_write(in_key)) return;
    Statement erase(in_key->db, "DELETE FROM registry_values WHERE key_path = ?1 AND name = ?2");
    erase.text(1, in_key->path).text(2, in_name).step();
}

void delete_value_tree(ValueKey* in_key, const char* in_subkey) {
    std::string root;
    if (!subkey_path(in_key, in_subkey, &root) || !begin_write(in_key)) return;
    // Every key below root starts with root + '\' (all keys, for the hive's root).
    const std::string below = root.empty() ? std::string() : root + "\\";
    // The key itself goes too, unless the key's own contents are being emptied.
    const int64_t remove_root = in_subkey[0] != '\0' ? 1 : 0;
    Statement values(in_key->db,
                     "DELETE FROM registry_values WHERE key_path = ?1"
                     " OR substr(key_path, 1, length(?2)) = ?2 COLLATE NOCASE");
    values.text(1, root).text(2, below).step();
    Statement keys(in_key->db,
                   "DELETE FROM registry_keys WHERE (?3 AND path = ?1)"
                   " OR substr(path, 1, length(?2)) = ?2 COLLATE NOCASE");
    keys.text(1, root).text(2, below).number(3, remove_root).step();
}

}  // namespace sys
}  // namespace dialtrove

// The per-user value store: one SQLite database stands for the registry hive.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dialutils.h"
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

// True when SQLite says the file is damaged: not a database at all, or a database whose pages
// do not read as it says they should.
bool is_damage(int in_code) {
    const int primary = in_code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Why the last call on the connection failed, as SQLite says it ("database disk image is
// malformed", "file is not a database").
std::string last_error(sqlite3* in_db) { return in_db != nullptr ? sqlite3_errmsg(in_db) : "out of memory"; }

// One value read out of a damaged store.
struct SavedValue {
    std::string key_path;
    std::string name;
    int64_t type = 0;
    std::string data;
    bool operator<(const SavedValue& in_other) const {
        return std::tie(key_path, name) < std::tie(in_other.key_path, in_other.name);
    }
};

// What could be read out of a damaged store: every row that still reads, found by walking each
// table in two orders (the table itself and its primary-key index are different pages, so a
// damaged page stops one walk and not necessarily the other).
struct Salvage {
    std::set<std::string> keys;
    std::set<SavedValue> values;
    bool complete = true;  // every walk reached its end
    std::string first_error;
};

// One walk of a table; true when it read to the end.
bool walk(sqlite3* in_db, const char* in_sql, Salvage* io_salvage, bool in_values) {
    Statement query(in_db, in_sql);
    if (!query.ok()) {
        if (io_salvage->first_error.empty()) io_salvage->first_error = last_error(in_db);
        return false;
    }
    int status = SQLITE_ROW;
    while ((status = query.step()) == SQLITE_ROW) {
        sqlite3_stmt* row = query.get();
        const auto text_of = [&](int in_column) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, in_column));
            return std::string(bytes != nullptr ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(row, in_column)));
        };
        if (!in_values) {
            io_salvage->keys.insert(text_of(0));
            continue;
        }
        SavedValue value;
        value.key_path = text_of(0);
        value.name = text_of(1);
        value.type = sqlite3_column_int64(row, 2);
        value.data = text_of(3);
        io_salvage->values.insert(value);
    }
    if (status == SQLITE_DONE) return true;
    if (io_salvage->first_error.empty()) io_salvage->first_error = last_error(in_db);
    return false;
}

Salvage salvage_rows(const std::string& in_file) {
    Salvage salvage;
    sqlite3* db = nullptr;
    // Read only, and without touching the file (nor making a journal beside it).
    const std::string uri = "file:" + in_file + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        salvage.complete = false;  // nothing read at all
        salvage.first_error = last_error(db);
        sqlite3_close_v2(db);
        return salvage;
    }
    // A file shorter than its header says is read as far as it goes, not refused whole.
    run(db, "PRAGMA writable_schema = ON");
    // Both walks of a table run: one that reaches its end has every row of that table.
    const bool keys_by_table = walk(db, "SELECT path FROM registry_keys NOT INDEXED", &salvage, false);
    const bool keys_by_index = walk(db, "SELECT path FROM registry_keys ORDER BY path", &salvage, false);
    const bool values_by_table =
        walk(db, "SELECT key_path, name, type, data FROM registry_values NOT INDEXED", &salvage, true);
    const bool values_by_index =
        walk(db, "SELECT key_path, name, type, data FROM registry_values ORDER BY key_path, name", &salvage, true);
    salvage.complete = (keys_by_table || keys_by_index) && (values_by_table || values_by_index);
    sqlite3_close_v2(db);
    return salvage;
}

// "20270102T081530Z": when a damaged store was moved aside.
std::string time_stamp() {
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

ValueKey* open_connection(const std::string& in_file, const std::string& in_path, bool in_create, int* out_error,
                          std::string* out_message);

// The store's file is damaged: it is moved aside (with its -wal and -shm) under a name with the
// time, every row that still reads is copied into a fresh store in its place, and what could
// not be kept is logged. False when nothing could be done (the file could not be moved).
bool recover_store(const std::string& in_file, const std::string& in_reason) {
    const std::string aside = in_file + ".damaged-" + time_stamp() + "-" + std::to_string(getpid());
    if (rename(in_file.c_str(), aside.c_str()) != 0) {
        // Another process moved it first, and has made or makes the fresh store.
        if (errno == ENOENT) return true;
        print_log("[Error] RegStore::recover(%s)- the store is damaged (%s) and cannot be moved aside: %s",
                  in_file.c_str(), in_reason.c_str(), std::strerror(errno));
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = in_file + suffix;
        if (rename(side.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT) unlink(side.c_str());
    }
    // The write-ahead log goes with the file it belongs to: the salvage reads both.
    const Salvage salvage = salvage_rows(aside);
    int error = 0;
    std::string message;
    ValueKey* fresh = open_connection(store_path(true), std::string(), true, &error, &message);
    size_t copied = 0;
    if (fresh != nullptr) {
        for (const std::string& key : salvage.keys) {
            Statement insert(fresh->db, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
            insert.text(1, key).step();
        }
        for (const SavedValue& value : salvage.values) {
            Statement insert(fresh->db,
                             "INSERT OR REPLACE INTO registry_values (key_path, name, type, data) VALUES (?1, ?2, ?3, ?4)");
            if (insert.text(1, value.key_path)
                    .text(2, value.name)
                    .number(3, value.type)
                    .blob(4, value.data.data(), static_cast<uint32_t>(value.data.size()))
                    .step() == SQLITE_DONE)
                ++copied;
        }
        close_value_key(fresh);
    }
    if (fresh == nullptr) {
        print_log("[Error] RegStore::recover(%s)- the store was damaged (%s) and moved to %s; no fresh store could be "
                  "made: %s",
                  in_file.c_str(), in_reason.c_str(), aside.c_str(), message.c_str());
        return false;
    }
    if (salvage.complete)
        print_log("[Warning] RegStore::recover(%s)- the store was damaged (%s); moved to %s and every row read back: "
                  "%zu keys and %zu values copied into a fresh store, nothing lost.",
                  in_file.c_str(), in_reason.c_str(), aside.c_str(), salvage.keys.size(), copied);
    else
        print_log("[Warning] RegStore::recover(%s)- the store was damaged (%s); moved to %s. %zu keys and %zu values "
                  "still read and were copied into a fresh store; the rest could not be read (%s) and is lost: "
                  "every registration that is missing now must be written again.",
                  in_file.c_str(), in_reason.c_str(), aside.c_str(), salvage.keys.size(), copied,
                  salvage.first_error.c_str());
    return true;
}

// Opens a connection to the database file. With in_create its tables are made when missing.
// Null on failure, with SQLite's code and text.
ValueKey* open_connection(const std::string& in_file, const std::string& in_path, bool in_create, int* out_error,
                          std::string* out_message) {
    *out_error = SQLITE_CANTOPEN;
    if (in_file.empty()) return nullptr;
    ValueKey* key = new (std::nothrow) ValueKey;
    if (key == nullptr) return nullptr;
    key->path = in_path;
    if (sqlite3_open_v2(in_file.c_str(), &key->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *out_error = sqlite3_extended_errcode(key->db);
        *out_message = last_error(key->db);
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
        *out_error = sqlite3_extended_errcode(key->db);
        *out_message = last_error(key->db);
        release_key(key);
        return nullptr;
    }
    *out_error = SQLITE_OK;
    return key;
}

// Opens a connection to the database. With in_create the database, its folder and its tables
// are made when missing; without, a missing database fails. A damaged database is recovered
// (recover_store) and opened again. Null on failure.
ValueKey* connect(const std::string& in_path, bool in_create) {
    const std::string file = store_path(in_create);
    if (file.empty()) return nullptr;
    int error = SQLITE_OK;
    std::string message;
    ValueKey* key = open_connection(file, in_path, in_create, &error, &message);
    if (key != nullptr || !is_damage(error)) return key;
    if (!recover_store(file, message)) return nullptr;
    return open_connection(store_path(true), in_path, in_create, &error, &message);
}

// The first read of a connection: a damaged database that opened fails here.
bool first_read_fails_for_damage(ValueKey* in_key) { return is_damage(sqlite3_extended_errcode(in_key->db)); }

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
        const bool damaged = first_read_fails_for_damage(key);
        std::string message = last_error(key->db);
        release_key(key);
        if (damaged && recover_store(store_path(false), message)) {
            // Once, on the fresh store.
            key = connect(path, false);
            if (key == nullptr) return nullptr;
            ok = in_access == KeyAccess::All ? begin_write(key) : run(key->db, "BEGIN");
            if (in_access != KeyAccess::All && ok) key->transaction = ValueKey::Transaction::Read;
            if (ok && key_exists(key, path)) return key;
            release_key(key);
        }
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
    for (bool recovered = false;;) {
        bool ok = true;
        for (const std::string& prefix : prefixes) {
            Statement insert(key->db, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
            if (insert.text(1, prefix).step() != SQLITE_DONE) {
                ok = false;
                break;
            }
        }
        if (ok) return key;
        // Pages that the open did not read may be the damaged ones.
        const bool damaged = first_read_fails_for_damage(key);
        const std::string message = last_error(key->db);
        release_key(key);
        if (recovered || !damaged || !recover_store(store_path(false), message)) return nullptr;
        recovered = true;
        key = connect(path, true);
        if (key == nullptr) return nullptr;
    }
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

// The SQLite database that stands for the registry on Linux, read and written directly. Every
// run of the test program points XDG_CONFIG_HOME at a fresh temporary folder, so the
// developer's own settings are never touched; child processes inherit it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "raw_store.h"
#include "raw_store_posix.h"

namespace dialtrove {
namespace test {

// The extern declaration in raw_store.h gives this constant external linkage; without that include
// a namespace-level const would be visible in this file alone.
const bool g_text_changes_with_companion = true;

namespace {

// Empty until the environment's SetUp has run, so it must not be read while static objects are
// being built.
std::string g_run_folder;  // the run's private folder, removed at the end

// The framework runs SetUp before the first test and TearDown after the last, and it owns the
// object registered below, which must not be deleted here.
class PrivateConfigHome : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/dialtrove_settings_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        g_run_folder = m_folder;
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    void TearDown() override {
        // With an error code the removal reports failure instead of throwing, so a leftover folder
        // cannot end the run with an exception.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};

::testing::Environment* const g_p_config_home = ::testing::AddGlobalTestEnvironment(new PrivateConfigHome);

// A connection to the store's database; it is made with the store's tables when missing.
class Database {
public:
    Database() {
        std::filesystem::create_directories(store_folder());
        if (sqlite3_open(store_file().c_str(), &m_p_db) != SQLITE_OK) return;
        // Another connection may hold the database's lock; calls then retry for up to ten seconds
        // instead of failing at once.
        sqlite3_busy_timeout(m_p_db, 10000);
        // The NOCASE columns make paths and names that differ only in ASCII case the same entry,
        // as in the registry.
        sqlite3_exec(m_p_db,
                     "CREATE TABLE IF NOT EXISTS registry_keys (path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY);"
                     "CREATE TABLE IF NOT EXISTS registry_values (key_path TEXT NOT NULL COLLATE NOCASE,"
                     " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
                     " PRIMARY KEY (key_path, name));",
                     nullptr, nullptr, nullptr);
    }
    // SQLite refuses to close a connection that still has statements, so each function here
    // finalizes its own before the Database leaves scope.
    ~Database() { sqlite3_close(m_p_db); }
    // The caller owns the statement and must finalize it. It is null when the SQL cannot be
    // prepared, for instance when a table is missing.
    sqlite3_stmt* prepare(const char* in_sql) {
        sqlite3_stmt* p_stmt = nullptr;
        sqlite3_prepare_v2(m_p_db, in_sql, -1, &p_stmt, nullptr);
        return p_stmt;
    }

private:
    sqlite3* m_p_db = nullptr;
};

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the
// result of substr may be passed.
void bind(sqlite3_stmt* in_p_stmt, int in_index, const std::string& in_text) {
    sqlite3_bind_text(in_p_stmt, in_index, in_text.data(), static_cast<int>(in_text.size()), SQLITE_TRANSIENT);
}

// Runs a statement with text parameters; true when it ended without error.
bool run(Database& in_db, const char* in_sql, const std::string& in_first, const std::string& in_second = "") {
    sqlite3_stmt* p_stmt = in_db.prepare(in_sql);
    bind(p_stmt, 1, in_first);
    // For SQL with a single parameter this bind fails with a range error, which is ignored and
    // does no harm to the first one.
    bind(p_stmt, 2, in_second);
    const int status = sqlite3_step(p_stmt);
    sqlite3_finalize(p_stmt);
    return status == SQLITE_DONE || status == SQLITE_ROW;
}

}  // namespace

std::string run_folder() { return g_run_folder; }

// The counter gives each call a new path. The folder is only named here, not made, so the next
// user of the store finds nothing there.
void start_on_missing_store() {
    static int count = 0;
    const std::string folder = g_run_folder + "/config" + std::to_string(++count);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

// The variable is read on every call, so a change by start_on_missing_store or by a test takes
// effect at once. It must be set when this is called.
std::string store_folder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Vantrell"; }

std::string store_file() { return store_folder() + "/registry.sqlite3"; }

bool raw_write(const std::string& in_key_path, const std::string& in_name, uint32_t in_type,
               const std::string& in_bytes) {
    Database db;
    // Adds each parent before the key itself: A\B\C gives A, then A\B, then A\B\C. The last round
    // has end at npos, where substr returns the whole path, and must break before end + 1 wraps to
    // 0.
    for (size_t end = in_key_path.find('\\');; end = in_key_path.find('\\', end + 1)) {
        if (!run(db, "INSERT OR IGNORE INTO registry_keys VALUES (?1)", in_key_path.substr(0, end))) return false;
        if (end == std::string::npos) break;
    }
    // Key path and name form the primary key, so an existing value loses both its old type and its
    // old data.
    sqlite3_stmt* p_stmt = db.prepare("INSERT OR REPLACE INTO registry_values VALUES (?1, ?2, ?3, ?4)");
    bind(p_stmt, 1, in_key_path);
    bind(p_stmt, 2, in_name);
    sqlite3_bind_int64(p_stmt, 3, in_type);
    sqlite3_bind_blob(p_stmt, 4, in_bytes.data(), static_cast<int>(in_bytes.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(p_stmt) == SQLITE_DONE;
    sqlite3_finalize(p_stmt);
    return ok;
}

RawValue raw_read(const std::string& in_key_path, const std::string& in_name) {
    RawValue result;
    Database db;
    sqlite3_stmt* p_stmt = db.prepare("SELECT type, data FROM registry_values WHERE key_path = ?1 AND name = ?2");
    bind(p_stmt, 1, in_key_path);
    bind(p_stmt, 2, in_name);
    if (sqlite3_step(p_stmt) == SQLITE_ROW) {
        result.found = true;
        result.type = static_cast<uint32_t>(sqlite3_column_int64(p_stmt, 0));
        const int size = sqlite3_column_bytes(p_stmt, 1);
        // The bytes are copied here because SQLite's pointer is no longer valid once the statement
        // is finalized.
        result.bytes.assign(static_cast<const char*>(sqlite3_column_blob(p_stmt, 1)), static_cast<size_t>(size));
    }
    sqlite3_finalize(p_stmt);
    return result;
}

// Looks at the key table alone, so a key without values exists too.
bool raw_key_exists(const std::string& in_key_path) {
    Database db;
    sqlite3_stmt* p_stmt = db.prepare("SELECT 1 FROM registry_keys WHERE path = ?1");
    bind(p_stmt, 1, in_key_path);
    const bool found = sqlite3_step(p_stmt) == SQLITE_ROW;
    sqlite3_finalize(p_stmt);
    return found;
}

void raw_delete_tree(const std::string& in_key_path) {
    Database db;
    // The closing backslash limits the match to real subkeys: deleting A\B takes A\B\C with it but
    // leaves A\BC.
    const std::string below = in_key_path + "\\";
    // The result of substr does not carry the column's collation, so NOCASE has to be named again
    // for the prefix comparison.
    run(db, "DELETE FROM registry_values WHERE key_path = ?1 OR substr(key_path, 1, length(?2)) = ?2 COLLATE NOCASE",
        in_key_path, below);
    run(db, "DELETE FROM registry_keys WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2 COLLATE NOCASE",
        in_key_path, below);
}

}  // namespace test
}  // namespace dialtrove

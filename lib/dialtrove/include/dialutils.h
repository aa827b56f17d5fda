// Dialtrove utilities: the inter-process primitives (a named shared segment guarded by a
// named mutex, and a doorbell), the diagnostic log and the string hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dialtrove {

namespace sys {
struct Mapping;
struct Mutex;
struct Doorbell;
struct Ringer;
// Why the system refused a named object (what stood in the way, and one line naming it).
struct RefusalReason;
struct ValueKey;
struct ChangeWord;
struct ChangeWaker;
enum class ValueType : uint32_t;
}  // namespace sys

// ---- Diagnostic log -------------------------------------------------------------------------

// Receives each finished log text, NUL-terminated, with no line end added.
using LogCallback = void (*)(const char* in_text);

// Installs the callback that receives log texts; null restores the default (standard output).
void set_log_callback(LogCallback in_callback);

// Formats like printf into a 2048-byte buffer (longer text is cut) and hands it on.
void print_log(const char* in_format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---- Files and folders --------------------------------------------------------------------------

// For editors that keep files of their own beside the library's (presets, saved values), by the
// library's rules on each system.

// The character that separates the levels of a path: '/' on Linux, '\\' on Windows.
char path_separator();

// This user's own folder for application data, without a trailing separator: on Linux
// ${XDG_DATA_HOME:-$HOME/.local/share} (where the description files live too), on Windows
// %LOCALAPPDATA%. False when it cannot be determined.
bool user_data_folder(std::string* out_path);

// Makes in_path and every missing folder above it; each new one only its owner may enter (on
// Windows the user's own folder already keeps others out). True when it is a folder now.
bool make_private_folders(const std::string& in_path);

// Reads the whole file at in_path into *out_content, as the library reads description files:
// only a regular file (a folder, a FIFO or a device is refused without waiting), a final
// symbolic link followed only when in_follow_link, at most in_max_bytes. False with
// *out_reason one lower-case phrase ("no such file", "not a regular file", ...) otherwise.
bool read_regular_file(const char* in_path, bool in_follow_link, uint64_t in_max_bytes, std::string* out_content,
                       std::string* out_reason);

// ---- Hash ------------------------------------------------------------------------------------

// BKDR hash with multiplier 131313 over the bytes taken as signed, top bit cleared.
uint32_t hash_string(const char* in_text);

// ---- Object names ------------------------------------------------------------------------------

// True when in_name stays one name inside the folder of mailslots when it follows
// "\\.\mailslot\": it is not null and holds no '/', '\' or ':' and no "..". Knocker::init and
// Dialtrove::init refuse other names on every system, so that a name works on both or on neither.
bool is_contained_object_name(const char* in_name);
// True when in_name holds a control character (a byte below 0x20, or 0x7F): a TAB or a line end
// in a channel name would break every line that names it. Knocker::init refuses such names, and
// with it Dialtrove::init and every front end (check_channel_name).
bool holds_control_character(const char* in_name);

// ---- SharedMemory ------------------------------------------------------------------------------

// One named shared segment, mapped whole, with the named mutex (name + "_mutex") that guards it.
// Any number of processes reach the same segment by its name; it lives while any of them holds it.
class SharedMemory {
public:
    static constexpr int MaxNumName = 63;
    static constexpr uint32_t LockTimeoutMs = 67;

    SharedMemory();
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Makes or joins the segment; an existing segment keeps the size it was made with.
    // 0 on success (also when this object is open already), -1 on failure (logged; the system's
    // reason goes to *out_refusal when not null).
    int create(const char* in_name, uint64_t in_size, sys::RefusalReason* out_refusal = nullptr);
    // Joins an existing segment. 0 on success (also when open already), -1 on failure (logged,
    // and as create).
    int open(const char* in_name, sys::RefusalReason* out_refusal = nullptr);
    // Takes the mutex (nested calls count) and returns the mapped bytes, or null when the
    // mutex was not obtained within LockTimeoutMs, the object is not open or it is damaged.
    uint8_t* lock();
    // True when the lock that is held was taken over from a holder that ended without unlocking
    // (logged by lock): whatever that holder was writing may be half done.
    bool last_lock_abandoned() const { return m_lock_abandoned; }
    // Undoes one lock; the mutex is given back when the count reaches 0.
    void unlock();
    // Unmaps and closes everything; harmless on a closed object.
    void close();

    bool is_open() const { return m_h_map != nullptr; }
    const char* name() const { return m_name; }
    // The size given to create (0 after open).
    uint64_t size() const { return m_size; }
    // The number of bytes actually mapped: every access must stay below it.
    uint64_t mapped_size() const { return m_mapped_size; }
    // The aligned 32-bit word at in_offset, read without the lock (0 when the segment maps no
    // such word, or is damaged): a glance that tells whether taking the lock is worth it, never a
    // read of data.
    uint32_t glance_u32(uint64_t in_offset) const;
    // True once another process cut the segment under this mapping (Linux): the bytes it shows
    // are zeros of this process's own, and lock refuses it from then on (logged once). A reader
    // asks after its copy, since the cut may come during it.
    bool is_damaged() const { return m_p_damaged != nullptr && *m_p_damaged != 0 && note_damage(); }
    // The mapped bytes at in_offset, when the segment maps in_length bytes from there (else
    // null): for words that every process changes atomically, without the lock.
    uint8_t* shared_bytes(uint64_t in_offset, uint64_t in_length) const;

private:
    int map_and_open_mutex(const char* in_operation, const char* in_name, uint64_t in_size,
                           sys::RefusalReason* out_refusal);
    // Logs the damage the first time it is seen; true.
    bool note_damage() const;

    char m_name[MaxNumName + 1];
    uint8_t* m_p_buffer;
    uint64_t m_size;
    sys::Mapping* m_h_map;
    sys::Mutex* m_h_mtx;
    int32_t m_cnt_lock;
    uint64_t m_mapped_size;
    bool m_lock_abandoned;
    mutable bool m_damage_logged;
    const volatile int* m_p_damaged;  // non-zero once the mapping lost its backing; null when closed
};

// ---- Knocker ---------------------------------------------------------------------------------

extern const char* const g_cstr_base_mail_path;  // "\\.\mailslot\"

// A doorbell: exactly one object on the machine holds (creates and drains) a doorbell of a
// given name; any object in any process rings it. A knock carries nothing but its arrival.
// What a knock needs of the doorbell stays with the object between knocks, so knocks through
// different objects share nothing; one thread at a time uses an object.
class Knocker {
public:
    static constexpr int MaxNumMailPathBuf = 88;

    Knocker();
    ~Knocker();
    Knocker(const Knocker&) = delete;
    Knocker& operator=(const Knocker&) = delete;

    // Remembers the doorbell's path (forgetting the doorbell rung before); creates nothing. 0,
    // or -1 (logged) for a null, empty or over-long name, one that is_contained_object_name
    // refuses, or one that holds a control character.
    int init(const char* in_name);
    // Creates the doorbell and becomes its reader. 0, or -1 (logged) when the name is held; the
    // system's reason goes to *out_refusal when not null.
    int create(sys::RefusalReason* out_refusal = nullptr);
    bool is_created() const { return m_h_mailslot != nullptr; }
    // Rings the doorbell once. 0, or -1 (logged) when nobody holds it or the write fails.
    int knock();
    // True when some process (this object's included) holds the doorbell. Rings nothing and
    // logs nothing; false also before init.
    bool has_reader() const;
    // The same, asked through what this object keeps between knocks: for one that asks again
    // and again (an editor watching its publisher), which then costs next to nothing.
    bool reader_present();
    // Takes the waiting knocks (at most a fixed number per call, so that it returns however
    // fast peers knock); true when at least one was waiting that was not rung before the
    // previous true, so the caller reads the values after each true. Never waits.
    bool read_slot_once();
    // Gives up the doorbell but keeps the path, so that create may follow.
    void close_slot();
    // Gives up the doorbell and forgets the path.
    void close();

    const char* path() const { return m_mailslot_path; }

private:
    // Lets go of the doorbell kept for knocking.
    void forget_rung();

    char m_mailslot_path[MaxNumMailPathBuf];
    sys::Doorbell* m_h_mailslot;  // null when this object holds no doorbell
    sys::Ringer* m_p_ringer;      // the doorbell as the last knock found it; null before
};

// ---- RegStore --------------------------------------------------------------------------------

extern const char* const g_cstr_base_reg_path;  // "Software\Vantrell\"
extern const char* const g_cstr_cnt_suffix;     // "_cnt_korvash"

// Small per-user settings below "Software\Vantrell\" in the current user's hive: flags, floats,
// integers and texts (each text beside its byte-count companion). Silent: failures show only as
// a false read or a write without effect. No key stays open between calls.
class RegStore {
public:
    static constexpr int MaxNumKeyPath = 255;

    RegStore();
    ~RegStore();

    // Binds the object to "Software\Vantrell\" + in_subkey (cut to 255 characters). Always 0.
    int init(const char* in_subkey);
    void uninit();
    bool is_init() const { return m_key_path[0] != '\0'; }
    const char* key_path() const { return m_key_path; }

    bool get_bool(const char* in_name, bool* out_value) const;
    bool get_float(const char* in_name, float* out_value) const;
    bool get_int(const char* in_name, int32_t* out_value) const;
    // Reads a text through its companion; on success *out_value is replaced.
    bool get_string(const char* in_name, std::string* out_value) const;

    void set_bool(const char* in_name, bool in_value) const;
    void set_float(const char* in_name, float in_value) const;
    void set_int(const char* in_name, int32_t in_value) const;
    void set_string(const char* in_name, const std::string& in_value) const;

    void delete_value(const char* in_name) const;
    // Deletes the whole tree of the bound subkey's first component below "Software\Vantrell\".
    void delete_key() const;

private:
    // Opens the bound key for writing, creating it (and every key above it) when missing.
    sys::ValueKey* open_key() const;
    void write_value(const char* in_name, sys::ValueType in_type, const void* in_data, uint32_t in_size) const;

    char m_key_path[MaxNumKeyPath + 1];
};

// Deletes "Software\Vantrell" of the current user with everything in it.
void delete_all_keys();

}  // namespace dialtrove

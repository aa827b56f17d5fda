// The system layer. Everything that differs between Windows and Linux sits behind these
// functions; the files of win32/ and of linux/ (one per service each) define all of them, and
// the build compiles one side. The classes above (their checks, counters and log lines) never
// see a system call. Results carry what the caller reports. Why a named object was refused
// (another user's, open to others, too short, no room, the name held) a null result cannot
// carry: the calls that make, join or take a named object fill a RefusalReason that the caller
// owns (out_refusal, which may be null), in this layer's own terms, for the classes above to
// hand on; the Linux side also logs it.
//
// linux/ is the Linux backend, not a POSIX one. The named objects (named_object.cpp, and the
// segments and doorbells built on it: segment.cpp, doorbell.cpp, posix_objects.h) need Linux:
// objects in /dev/shm made whole through O_TMPFILE and linkat, /proc/self/fd, and
// open-file-description locks (F_OFD_SETLK, F_OFD_GETLK). The other files (files.cpp,
// folders.cpp, value_store.cpp, process.cpp) use POSIX calls only, with the XDG folders and
// SQLite, and would serve another POSIX system as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace sys {

struct Mapping;
struct Mutex;
struct Doorbell;
struct Ringer;

// ---- Why a named object was refused --------------------------------------------------------------

// What stood in the way when a call that makes, joins or rings a named object failed.
enum class Refusal : uint32_t {
    None = 0,
    Missing,          // nothing of that name exists (a join of an existing object only)
    NamespaceLocked,  // an object is held for removal by a process that does not finish (stopped)
    Foreign,          // the object belongs to another user or is open to others
    Damaged,          // the object is too small or cannot be read as what it should be
    NoRoom,           // no memory, space or descriptors for it
    BadName,          // the system does not take the name
    Held,             // the doorbell has another holder
    Other,            // anything else; the detail names the system call and its error text
};
struct RefusalReason {
    Refusal kind = Refusal::None;
    std::string detail;  // one line in the project's words, naming the object
};
// Keeps the reason in *io_refusal unless one is kept there already (the deepest cause is noted
// first); nothing for a null io_refusal. The failing call notes it where the system told it.
void note_refusal(RefusalReason* io_refusal, Refusal in_kind, const std::string& in_detail);

// ---- Named segment ---------------------------------------------------------------------------

// Creates the named segment of in_size bytes, all zero, or joins it when it exists (it then
// keeps its own size). Null on failure, for instance a name the system cannot hold, with the
// reason in *out_refusal (when not null; likewise below).
Mapping* create_mapping(const char* in_name, uint32_t in_size, RefusalReason* out_refusal = nullptr);
// Joins an existing segment; null when none of that name exists (Refusal::Missing).
Mapping* open_mapping(const char* in_name, RefusalReason* out_refusal = nullptr);
// Maps the whole segment for reading and writing; null on failure. *out_size receives the
// number of bytes that may be accessed from the returned address (on Windows the committed
// pages from the start; null when the first page is only reserved).
uint8_t* map_view(Mapping* in_map, uint64_t* out_size, RefusalReason* out_refusal = nullptr);
void unmap_view(uint8_t* in_view, uint64_t in_size);
// The word that turns non-zero once the view of the segment lost what backs it: on Linux another
// process cut the object (ftruncate) and a touch past its new end faulted; the library's SIGBUS
// guard then put private zero pages in place of the view, so that the touch went on over them.
// What was read from the view since is not the segment's, and what was written went nowhere:
// the segment is damaged for good in this process. Read as often as a copy is made, so it is a
// plain volatile word that the guard's signal handler sets. Never null: a view that is not
// guarded (Windows, which does not let a mapped section shrink) gets a word that stays 0.
const volatile int* mapping_damage_flag(const Mapping* in_map);
// Gives up this process's hold on the segment; the last holder's close discards it.
void close_mapping(Mapping* in_map);

// The number of bytes the system maps for a new segment of in_size bytes: whole pages on
// Windows, the exact size on Linux. Compared with what a segment maps, it tells the capacity
// that its maker gave.
uint64_t mapped_size_for(uint64_t in_size);

// The names (as the calls here take them) of this user's named objects that exist now, where
// the system can list them: on Linux the shared-memory objects in /dev/shm; in no order. Windows
// lists none.
std::vector<std::string> named_object_names();

// ---- Named mutex -----------------------------------------------------------------------------

// Creates the named mutex, not owned, or opens it when it exists. Null on failure.
Mutex* open_mutex(const char* in_name, RefusalReason* out_refusal = nullptr);

enum class WaitResult {
    Obtained,   // the calling thread now holds the mutex
    Abandoned,  // its holder died while holding it; the calling thread now holds it
    TimedOut,   // not obtained within the time-out
    Failed,     // not obtained: the wait itself failed
};
// Waits at most in_timeout_ms for the mutex. A thread may take a mutex it holds again; each
// take is matched by one release.
WaitResult wait_mutex(Mutex* in_mutex, uint32_t in_timeout_ms);
void release_mutex(Mutex* in_mutex);
void close_mutex(Mutex* in_mutex);

// ---- Doorbell --------------------------------------------------------------------------------

// A doorbell is named as Knocker::init was given it ("<channel>_knocker"); each side makes of the
// name what its system needs (a mailslot path on Windows, an object name on Linux).

// Creates the doorbell and makes the caller its only reader; null when the name is held
// (Refusal::Held).
Doorbell* create_doorbell(const char* in_name, RefusalReason* out_refusal = nullptr);

enum class KnockResult {
    Delivered,    // one message is waiting for the reader (or the reader has knocks queued)
    NoReader,     // nobody holds the doorbell
    WriteFailed,  // the doorbell was reached but the message could not be written
};
// Rings once: on Windows one 8-byte message, on Linux one added to the doorbell's knock
// counter. Never waits for the reader. Finds the doorbell by its name each time; a knocker that
// rings again keeps a Ringer instead.
KnockResult knock_doorbell(const char* in_name);

// What one knocker keeps of a doorbell between its knocks, so that a knock finds it without a
// lookup by name and without a lock that other knockers share (on Linux the doorbell's
// mapping, on Windows its path). Opens nothing yet; null only when memory runs out. One thread
// at a time uses a ringer.
Ringer* open_ringer(const char* in_name);
// Rings once, as knock_doorbell. On Linux a knock while a live holder has the doorbell makes
// no system call; the first knock, and one after the holder went, finds the doorbell by name.
KnockResult ring(Ringer* in_ringer);
// Lets go of what the ringer keeps; harmless on null.
void close_ringer(Ringer* in_ringer);
// True when somebody holds the doorbell, as doorbell_has_reader, asked through the ringer: on
// Linux, while the holder that the ringer last found lives, with no system call (a watcher that
// asks every few milliseconds costs next to nothing).
bool ringer_has_reader(Ringer* in_ringer);

// Takes waiting knocks without waiting (on Linux: the knocks counted since the last call, with
// one load and no system call). The caller reads the values after every call that counted a
// knock. On Windows a knock says when it was rung: one rung before the previous call that
// counted announced values that the caller's read since found, so it is taken and not counted,
// and a call stops at the first knock rung after that. A call takes at most a fixed number of
// messages, so that it returns however fast peers write; what is left waits for the next call.
// Returns the number of knocks counted (0 when none), or -1 when the doorbell cannot be queried.
int drain_doorbell(Doorbell* in_doorbell);
void close_doorbell(Doorbell* in_doorbell);

// ---- Change signal -------------------------------------------------------------------------------

// Editors that wait on a channel sleep on two 32-bit words in shared memory (the getter
// segment's header): a count that every change made through the library raises, and the number
// of sleepers, so that a change makes a system call only when somebody sleeps. Linux sleeps on
// the count itself (a futex on the shared mapping); Windows, which cannot sleep on a word that
// several processes share, on a named semaphore beside it, released once per sleeper.
struct ChangeWord {
    uint32_t count;     // raised by every change; wraps
    uint32_t sleepers;  // processes' threads sleeping on the count now
};
struct ChangeWaker;

// What one channel object keeps to wake and to sleep: on Windows the semaphore named in_name
// (opened at the first need) and an event of its own for interrupt_sleep; nothing named on
// Linux. Null only when memory runs out.
ChangeWaker* open_change_waker(const char* in_name);
// Lets go of what the waker keeps; harmless on null.
void close_change_waker(ChangeWaker* in_waker);
// The count now (atomic load).
uint32_t change_count(const ChangeWord* in_word);
// Raises the count and wakes every sleeper, in any process. No system call when nobody sleeps.
void raise_change(ChangeWaker* in_waker, ChangeWord* in_word);
// Sleeps while the count is in_seen, at most in_timeout_ms; returns early, too, after
// interrupt_sleep on the same waker (or at random: the caller looks again in any case).
void sleep_while_unchanged(ChangeWaker* in_waker, ChangeWord* in_word, uint32_t in_seen, uint32_t in_timeout_ms);
// Ends a sleep_while_unchanged of this waker in another thread, or makes the next one return
// at once when none sleeps now.
void interrupt_sleep(ChangeWaker* in_waker, ChangeWord* in_word);

// ---- The words of the primitives' log lines -----------------------------------------------------

// The parts of SharedMemory's and Knocker's log lines that name this system's calls (and one
// phrase): Windows keeps the texts hosts have always seen, the Linux side names its own calls.
enum class LogText {
    CreateMapping,   // "CreateFileMappingA"
    OpenMapping,     // "OpenFileMappingA"
    MapView,         // "MapViewOfFile"
    OpenMutex,       // "CreateMutexA"
    CreateDoorbell,  // "CreateMailslotA()"
    FindDoorbell,    // "CreateFileA()": a knock that finds no holder
    WriteKnock,      // "WriteFile()"
    AlreadyOpen,     // "is creaetd or opened." (sic, as Windows hosts know it)
};
const char* log_text(LogText in_text);

// ---- Process and windows ---------------------------------------------------------------------

// The id of the calling process.
uint32_t current_process_id();

// True when the calling process has created a top-level window of the desktop (the search
// visits the desktop's windows until it meets one). A system without windows has none.
bool process_has_window();

// ---- Per-user value store ----------------------------------------------------------------------

// The current user's hive of keys and values (the Windows registry, or its stand-in on other
// systems). Key paths are full paths below the hive's root, components separated by '\'
// ("Software\Vantrell\Dialtrove\abc"); key and value names compare without regard to ASCII
// case. An open key is held only for the length of one operation.
struct ValueKey;

enum class KeyAccess {
    Read,  // reading values (KEY_READ)
    All,   // reading, writing and deleting (KEY_ALL_ACCESS)
};

// The kinds of value the store keeps. Each side keeps them in its own codes (the registry's
// types on Windows; the stand-in's file, docs/settings-store.md, on Linux).
enum class ValueType : uint32_t {
    Text,    // the bytes of a text with its terminating NUL
    Binary,  // bytes as given
    Dword,   // a 32-bit number, little-endian
    Other,   // any other kind that another program wrote; read, never written
};

// Opens an existing key; null when it is missing or cannot be reached.
ValueKey* open_value_key(const char* in_path, KeyAccess in_access);
// Opens the key for all access, creating it and every missing key above it; null on failure.
ValueKey* create_value_key(const char* in_path);
// Makes every write through the key durable. Where the system groups writes (the Linux
// stand-in), the writes since the open or the last flush also become visible to others here,
// all together; the registry shows each write at once.
void flush_value_key(ValueKey* in_key);
// Closes the key; pending writes are kept.
void close_value_key(ValueKey* in_key);

// Reads value in_name into out_data, which has room for *io_size bytes. True when it fits and
// was read: *io_size then holds the number of bytes read and *out_type the value's type. False
// when the value is missing or larger than the room (out_data is then not to be relied on).
bool query_value(ValueKey* in_key, const char* in_name, ValueType* out_type, void* out_data, uint32_t* io_size);
// Writes (creates or replaces) value in_name. The result is not reported.
void set_value(ValueKey* in_key, const char* in_name, ValueType in_type, const void* in_data, uint32_t in_size);
// Deletes value in_name, if it exists.
void delete_value(ValueKey* in_key, const char* in_name);
// Deletes subkey in_subkey of the key with every key and value below it; with an empty
// in_subkey, every subkey and value of the key itself (the key stays).
void delete_value_tree(ValueKey* in_key, const char* in_subkey);


// ---- Machine data folder -----------------------------------------------------------------------

// The machine-wide folder for application data, without a trailing separator: on Windows the
// common application-data folder, on Linux ${XDG_DATA_HOME:-$HOME/.local/share}. It is not
// created here. False when it cannot be determined.
bool machine_data_folder(std::string* out_path);

// Creates the folder in_path. True when it was made or something of that name exists already
// (whether that is a folder shows when a file is opened inside it). A missing parent fails on
// Windows, whose base folder always exists; Linux makes missing parents, private to the user.
bool make_folder(const char* in_path);

// The character that separates the levels of a path.
char path_separator();

// This user's own folder for application data, without a trailing separator: on Linux the
// machine data folder (which is the user's there), on Windows %LOCALAPPDATA% (the shell's local
// application-data folder when the variable is not set). False when it cannot be determined.
bool user_data_folder(std::string* out_path);

// Makes in_path and every missing folder above it; each new one only its owner may enter (on
// Windows the user's own folder already keeps others out). True when it is a folder now.
bool make_private_folders(const std::string& in_path);

// ---- Doorbell probe ------------------------------------------------------------------------------

// True when some process (this one included) holds the doorbell in_name. Sends nothing, so
// the holder sees no knock: this is how a controller tells that its publisher still runs.
bool doorbell_has_reader(const char* in_name);

// ---- Description files ---------------------------------------------------------------------------

// Reads the whole file at in_path into *out_content. Only a regular file is read: anything
// else (a folder, a FIFO, a device, on Windows a pipe) is refused without waiting for a writer
// or a device, since the file is opened without blocking and its kind is checked before the
// first read. With in_follow_link false a final symbolic link (on Windows any reparse point)
// is refused rather than followed. A file of more than in_max_bytes is refused. False, with
// *out_reason one lower-case phrase ("no such file", "not a regular file", ...), otherwise.
bool read_regular_file(const char* in_path, bool in_follow_link, uint64_t in_max_bytes, std::string* out_content,
                       std::string* out_reason);

// Replaces the file at in_path whole with in_content (bytes as given): writes a new temporary
// file in the same folder, flushes it to the disk, and renames it over in_path. Whatever stood
// at in_path (a file, a link, a FIFO) is replaced and never opened, so a link's target is left
// alone. False, with *out_reason, when any step fails: a folder at in_path, a full disk, a
// read-only folder; the earlier file then stays as it was and the temporary file is removed.
bool replace_file(const char* in_path, const std::string& in_content, std::string* out_reason);

// The line end of a text file on this system ("\r\n" on Windows, "\n" on Linux).
const char* text_line_end();

// The names of the regular files in folder in_folder, in the encoding that every other call of
// this layer takes for names and paths (on Windows the process's ANSI code page, as the narrow
// calls take them; on Linux bytes as they are), so that a file named after a channel gives back
// the name its objects have. No order; empty when the folder cannot be read.
std::vector<std::string> regular_file_names(const char* in_folder);

// The file name for a name that the value store compares without regard to ASCII case, so
// that names the store takes for one key also name one file: on Windows the name itself (its
// file system does not tell case apart either), on Linux the name with A to Z lowered.
std::string file_name_of_key_name(const std::string& in_name);

// True when two file names name the same entry of one folder as the system compares them:
// byte for byte on Linux, without regard to ASCII case on Windows.
bool same_file_name(const std::string& in_a, const std::string& in_b);

}  // namespace sys
}  // namespace dialtrove

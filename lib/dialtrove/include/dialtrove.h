// Dialtrove: one named channel of controls shared between two processes, the control block
// layout, the typed control entries, and the JSON description file of a channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialutils.h"

namespace dialtrove {

// ---- Kinds and layout ------------------------------------------------------------------------

// Kind codes of a control (unsigned 32-bit on the wire).
namespace CtrlType {
enum : uint32_t {
    Bool = 0,
    Event = 1,
    Float = 10,
    Text = 100,
    Int = 200,
    Vec2f = 500,
    Vec3f = 510,
    Vec4f = 520,
    Color = 600,
    Colorf = 610,
};
}  // namespace CtrlType

constexpr uint32_t BlockMark = 0xF00DBEEF;
// Put in place of `data_mark` by a writer, under the segment's lock, before it changes anything
// else of the block, and replaced by BlockMark once the block is whole. Only a writer that ends
// in the middle of its write leaves it: every reader refuses that block (as any block without
// BlockMark) until a whole write. A holder that ends while only reading leaves the block intact.
constexpr uint32_t TornMark = 0xBAADF00D;

// In the first 4 bytes of the reserved part of an event's record in the setter segment (record
// offset 212): the publisher's poll has taken this trigger. Zero in every record an editor writes
// as a new trigger.
constexpr uint32_t kTriggerTakenMark = 0x4E4B4154;  // "TAKN"
// The fires of an event, in its setter record's reserved part: at record offset 216 the number of
// fires set on it so far (each editor's fire adds one), at 220 that number as of the publisher's
// last take. A poll that takes the trigger delivers fires - taken fires at once (at least one),
// and writes the event back as false with the two numbers equal.
constexpr uint32_t kEventFiresOffset = 216;
constexpr uint32_t kEventTakenFiresOffset = 220;
// The values an earlier run of the publisher left, in the setter segment: the header's word at
// 140 counts them, the one at 144 is the record index where they begin (at or after `count`, so
// they are no part of the block a reader copies), the one at 148 checks them (FNV-1a of the index,
// the number and their records). Zero: none left. A writer that does not keep them (a peer that
// writes the header whole, or records over them) leaves a check that fails, and none are left.
constexpr uint32_t kLeftCountOffset = 140;
constexpr uint32_t kLeftBaseOffset = 144;
constexpr uint32_t kLeftCheckOffset = 148;

constexpr uint32_t kRecordSize = 256;
constexpr uint32_t kBlockHeaderSize = 256;
constexpr uint32_t kGetterMarkOffset = 0;
constexpr uint32_t kDataMarkOffset = 128;
constexpr uint32_t kCountOffset = 132;
// In the getter block's header, on a cache line of its own: the change count that every change
// through the library raises and the number of editors sleeping on it (two u32, see
// Dialtrove::wait_for_change). Zero in a block that a peer writes whole.
constexpr uint32_t kChangeWordOffset = 64;
constexpr uint32_t kMaxNameLength = 15;
constexpr uint32_t kMaxTextLength = 235;
constexpr uint32_t kSlotSize = 64;

// One 256-byte control record, as both segments and the exported functions carry it.
struct ControlRecord {
    char name[16];  // NUL-terminated, at most 15 characters
    uint32_t type;  // CtrlType code
    union {
        char text[236];  // Text controls: at most 235 characters, NUL-terminated
        struct {
            uint8_t value[kSlotSize];  // the value, or in a description the default
            uint8_t min[kSlotSize];    // descriptions only
            uint8_t max[kSlotSize];    // descriptions only
            uint8_t reserved[44];
        } slots;
    };
};
static_assert(sizeof(ControlRecord) == kRecordSize, "a control record is 256 bytes");

// ---- Typed entries ---------------------------------------------------------------------------

// A 64-byte value slot seen as sixteen floats. Scalars use the first float, vectors and Colorf
// the first 2 to 4, Color the first four bytes.
using ValueSlot = std::array<float, kSlotSize / sizeof(float)>;
static_assert(sizeof(ValueSlot) == kSlotSize, "a value slot is 64 bytes");

struct Ctrl {
    std::string name;
    std::string text;  // Text controls only
    uint32_t type = CtrlType::Bool;
    float value = 0.0f;
};

struct CtrlInfo {
    std::string name;
    std::string text;
    uint32_t type = CtrlType::Bool;
    float value = 0.0f;  // the default
    float min = 0.0f;
    float max = 0.0f;
};

struct CtrlPlus {
    std::string name;
    std::string text;
    uint32_t type = CtrlType::Bool;
    ValueSlot value{};
};

// One named value of an Int control, shown by an editor as a choice.
struct ControlOption {
    std::string name;
    int32_t value = 0;
};

// What a description file may say about a control besides its kind, default and range: how an
// editor labels, groups, explains and steps it. It lives only in the description file (the
// shared records have no room for it); every member is optional.
struct ControlMeta {
    std::string label;        // display text of any length; the name when empty
    std::string group;        // a folder path such as "camera/lens"; empty: the channel's top
    std::string unit;         // shown after the value, such as "dB" or "m/s"
    std::string description;  // one line, shown as a tooltip
    float step = 0.0f;        // the keyboard step; 0: none given
    std::vector<ControlOption> options;  // named values of an Int control
    bool read_only = false;   // the publisher reports this control; editors do not set it
    bool empty() const {
        return label.empty() && group.empty() && unit.empty() && description.empty() && step == 0.0f &&
               options.empty() && !read_only;
    }
};

struct CtrlPlusInfo {
    std::string name;
    std::string text;
    uint32_t type = CtrlType::Bool;
    ValueSlot value{};  // the default
    ValueSlot min{};
    ValueSlot max{};
    ControlMeta meta;  // from and to the description file only
};

// ---- Channel ---------------------------------------------------------------------------------

// One channel in one process: a private copy of the control block, the getter and setter
// segments ("_getter", "_setter") and the doorbell ("_knocker"). Not for concurrent use.
class Dialtrove {
public:
    static constexpr int MaxNumName = 63;

    Dialtrove();
    ~Dialtrove();
    Dialtrove(const Dialtrove&) = delete;
    Dialtrove& operator=(const Dialtrove&) = delete;

    // Opens (or creates) the channel's segments for `count` records. 0, or -1 after release; the
    // system's reason for a refused object goes to *out_refusal when not null.
    int init(std::string name, uint32_t count, sys::RefusalReason* out_refusal = nullptr);
    void release();

    // Raw record arrays. create_getter (raw or typed) publishes descriptions and takes the
    // doorbell; while another object, here or in another process, holds the doorbell it returns
    // false and leaves the published block alone. The holder may publish again at any time.
    bool create_getter(const ControlRecord* in_p_ary, uint32_t num);
    bool find_getter(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
    bool set_controls(const ControlRecord* in_p_ary, uint32_t num);
    bool get_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
    bool check_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);

    // Typed lists: output lists are replaced whole on success and untouched on failure.
    bool set_controls(const std::vector<Ctrl>& in_list);
    bool set_controls(const std::vector<CtrlPlus>& in_list);
    bool get_controls(std::vector<Ctrl>& out_list);
    bool get_controls(std::vector<CtrlPlus>& out_list);
    bool check_controls(std::vector<Ctrl>& out_list);
    bool check_controls(std::vector<CtrlPlus>& out_list);
    bool create_getter(const std::vector<CtrlInfo>& in_list);
    bool create_getter(const std::vector<CtrlPlusInfo>& in_list);
    bool find_getter(std::vector<CtrlInfo>& out_list);
    bool find_getter(std::vector<CtrlPlusInfo>& out_list);

    // ---- A publisher's run ----
    // The setter block outlives a publisher while an editor holds it. A publisher's first
    // create_getter (its run's start) sets aside what the block holds as values an earlier run
    // left: from then on get_controls, check_controls and update_controls see only values set for
    // this run, so a restarted program starts from its own defaults and an editor's merged update
    // delivers only what is set for it. The values left stay readable (get_left) until an editor
    // sets the same control or the publisher resumes them.
    //
    // The publisher: takes the values an earlier run left, on purpose, as values of this run
    // (editors then show them as set), and gives every value set for this run, those it resumed
    // among them (events are never resumed). False when this object does not hold the doorbell
    // or the setter's lock was not had; true with an empty list when nothing was left or set.
    bool resume_controls(std::vector<CtrlPlus>& out_list);
    bool resume_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
    // Editors: the values an earlier run left that no editor set for this run (empty when none).
    // False when the setter block is not written or not readable now.
    bool get_left(std::vector<CtrlPlus>& out_list);

    // ---- Event fires ----
    // The publisher's poll, telling the fires: out_fired gets one name per fire of an event
    // since the last poll (a name twice when an event was fired twice before this poll), in
    // the order of the records.
    bool check_controls(std::vector<CtrlPlus>& out_list, std::vector<std::string>* out_fired);
    // For a record that check_controls gave: how many fires it stands for (0 when it is not an
    // event given as true; at least 1 when it is).
    static uint32_t fires_of(const ControlRecord& in_polled);
    // Editors: the values set for this run, as get_controls gives them, and per value the
    // number of fires set on it so far (0 for every other kind), read in one hold of the lock.
    bool get_controls(std::vector<CtrlPlus>& out_list, std::vector<uint32_t>* out_fire_counts);

    // Result of update_controls.
// True once a segment of this channel was cut by another process under its mapping (Linux):
    // every operation on it fails from then on, as on a damaged block, until the channel is
    // released and made again.
    bool is_damaged() const;

        // MarksLocked and MarksDamaged: the publisher's read-only marks could not be read (their
    // segment's lock was not obtained in time; their block is torn, garbled or cut), so whether a
    // named control is read-only is unknown and nothing was written.
    enum class UpdateResult {
        Updated, NotOpen, NotPublished, UnknownControl, WrongKind, LockFailed, NoReader, Damaged, ReadOnly,
        MarksLocked, MarksDamaged
    };
    // Changes the named controls of the setter block in one hold of its lock: reads the block (or, when
    // nothing is set yet, starts from the published defaults), replaces the records of the names given,
    // writes, unlocks, knocks. An event control that is not named keeps a trigger that the
    // publisher's poll (check_controls) has not taken yet, and is set to false once it has been
    // taken: a trigger set by one editor reaches the publisher once, whatever others write.
    // A block that a writer left half written (torn) is refused (Damaged) and left as it is: the
    // values it held are unknown, and defaults in their place would undo what was tuned. A whole
    // write (set_controls) replaces it.
    // A name the publisher did not publish (or of another kind), or a control it marked read-only
    // (ReadOnly), changes nothing; *out_name gets it.
    // Two editors that change different controls this way never undo each other's changes.
    UpdateResult update_controls(const std::vector<CtrlPlus>& in_changes, std::string* out_name = nullptr);
    // The same from raw records: each record names one control and carries its value or text.
    UpdateResult update_controls(const ControlRecord* in_p_ary, uint32_t num, std::string* out_name = nullptr);

    // ---- Reported values ----
    // The values the publisher's program uses now, which editors show beside the values they set,
    // and the controls it marks read-only (shown, never set). They live in a fourth segment,
    // "_reported", that only the publisher makes, at its first report or read-only mark, so a
    // publisher that uses neither makes nothing more than before.
    //
    // The publisher (the object that holds the doorbell after create_getter) reports any of its
    // published controls, as often as every frame; each report replaces the values of the names
    // it gives and keeps the others. False, with nothing reported, when this object does not hold
    // the doorbell, or a name is not published or is of another kind, or the segment cannot be
    // made or locked. A text is cut to 235 bytes.
    bool report_controls(const ControlRecord* in_p_ary, uint32_t num);
    bool report_controls(const std::vector<Ctrl>& in_list);
    bool report_controls(const std::vector<CtrlPlus>& in_list);
    // Marks a published control read-only (or no longer). The typed create_getter of CtrlPlusInfo
    // marks those whose meta.read_only is set; publishing again clears every other mark. False
    // when this object does not hold the doorbell or the name is not published.
    bool set_read_only(const char* in_name, bool in_read_only);
    // Editors: the values reported so far, one record per control, in the order they were first
    // reported. False when the publisher reports nothing (no segment, or nothing reported yet),
    // when the lock was not had, or when a report was left half written.
    bool get_reported(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
    bool get_reported(std::vector<CtrlPlus>& out_list);
    // The read-only marks, one per published control in the getter block's order; true with all
    // false when the publisher marks none.
    bool get_read_only(std::vector<bool>& out_flags);

    // ---- Waiting for changes ----
    // Every change made through the library (values set or updated, descriptions published,
    // values reported or marks changed, a publisher letting go) raises a count in the getter
    // segment's header and wakes whoever sleeps on it, in any process; a raise costs no system
    // call while nobody sleeps. A peer that writes the blocks itself (docs/hosts.md) raises
    // nothing, so a waiter still looks at the channel now and then.
    // The count now (0 when not open): taken before a look at the channel, then given to
    // wait_for_change, no change after the look is missed.
    uint32_t change_count() const;
    // Sleeps while the count is in_seen, at most in_timeout_ms. It may also return early (after
    // interrupt_wait, or for no reason): look at the channel after every return.
    void wait_for_change(uint32_t in_seen, uint32_t in_timeout_ms);
    // The one call for another thread: ends a wait_for_change in progress, or makes the next
    // one return at once. Not while the object is initialised or released.
    void interrupt_wait();

    const char* name() const { return m_name; }
    uint32_t capacity() const { return m_count; }

    struct Reported;

private:
    // How a block read from a segment went.
    // Damaged: the segment was cut under its mapping (SharedMemory::is_damaged), during the copy
    // or before it; what was read is not used.
    enum class LoadResult { Loaded, LockFailed, NotWritten, Damaged };

    uint8_t* lock_segment(SharedMemory& in_segment);
    // True when this object holds the doorbell, taking it if nobody does.
    bool take_doorbell();
    // A poll's two halves: whether knocks wait (drained now or left pending by an earlier poll),
    // and what the read made of them.
    bool knocks_waiting();
    bool settle_knocks(LoadResult in_read);
    bool is_getter_published();
    // The publisher's poll, under the setter's lock, after the copy: every event that is on and
    // not taken is marked taken in the segment; one that an earlier poll took is given to the
    // caller as false in its copy (in_copied records at io_copy).
    void take_triggers(const SharedMemory& in_segment, uint8_t* io_bytes, ControlRecord* io_copy,
                       uint32_t in_copied) const;
    // The publisher's poll: a getter block left torn is written again from m_published.
    void restore_torn_getter();
    // Writes the header and the first in_num records (at most what fits) into the segment in
    // one copy under its lock; the getter segment also gets its getter mark.
    bool write_block(SharedMemory& in_segment, const ControlRecord* in_records, uint32_t in_num);
    // Copies the segment's records (at most in_room, the count, the capacity and what the
    // segment maps) to out_records in one copy under its lock, and the header to out_header
    // when it is not null; *out_count gets the number copied. Nothing is written on failure.
    // With in_take_triggers (the publisher's poll), every event control that is set is set back
    // to false in the segment in the same hold of the lock: a trigger is taken once.
    LoadResult read_block(SharedMemory& in_segment, uint8_t* out_header, ControlRecord* out_records, uint32_t in_room,
                          uint32_t* out_count, bool in_take_triggers = false);
    // read_block into the local block, whose count then says how many records came.
    LoadResult load_block(SharedMemory& in_segment, bool in_take_triggers = false);
    // read_block straight into the caller's array; *out_num (when not null) gets the number.
    LoadResult read_records(SharedMemory& in_segment, ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num,
                            bool in_take_triggers = false);

    // The local block, where typed lists are converted: its header and records.
    uint32_t records_fitting(const SharedMemory& in_segment) const;
    uint32_t local_count() const;
    ControlRecord* local_record(uint32_t in_index) const;

    // Typed lists: one body per direction, shared by the entry types (typed_lists.cpp).
    // Puts the first entries (at most the capacity) into the local records; returns how many.
    template <class Entry>
    uint32_t fill_local_records(const std::vector<Entry>& in_list);
    template <class Entry>
    bool write_getter_list(const std::vector<Entry>& in_list);
    template <class Entry>
    bool write_setter_list(const std::vector<Entry>& in_list);
    template <class Entry>
    LoadResult read_entries(SharedMemory& in_segment, std::vector<Entry>& out_list, bool in_take_triggers = false);
    template <class Entry>
    bool read_list(SharedMemory& in_segment, std::vector<Entry>& out_list);
    template <class Entry>
    bool check_list(std::vector<Entry>& out_list);
    template <class Entry>
    bool report_list(const std::vector<Entry>& in_list);

    char m_name[MaxNumName + 1];
    SharedMemory m_getter;
    SharedMemory m_setter;
    Knocker m_knocker;
    // The private block, allocated once by init; null while the channel is not open.
    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_buf_size;
    uint32_t m_count;
    // Knocks were drained but their values not read yet (the setter lock was not obtained): the
    // next poll reads without a new knock.
    bool m_knock_pending;
    // The getter mark was seen (or written) once; it stays while this object holds the segment.
    bool m_getter_published;
    // This object's run as the channel's publisher has begun: what the setter block held was set
    // aside as left by an earlier run (at its first create_getter).
    bool m_run_started;
    // A run's start: the values the setter block holds go aside as left by an earlier run.
    bool set_aside_earlier_run();
    // The setter's records of this run and the values left, read in one hold of its lock.
    LoadResult read_setter(std::vector<ControlRecord>* out_records, std::vector<ControlRecord>* out_left);
    // What this object last published as the doorbell's holder, so that it can publish it again
    // when a writer that ended in the middle of a getter write left the block torn.
    std::vector<ControlRecord> m_published;
    // The reported segment and, for the publisher, the values reported so far.
    std::unique_ptr<Reported> m_reported;
    // Makes (publisher) or joins (editor) the reported segment; false when it is not there.
    Reported* reported_segment(bool in_make);
    // Writes the publisher's reported values and marks in one copy under the segment's lock.
    bool write_reported();
    // The publisher's map from names to published places, made again whenever it publishes.
    void index_published(const std::vector<CtrlPlusInfo>* in_typed);
    // One consistent read of the reported block: its records and its mark bytes (either may be
    // null). None when the publisher has no reported segment (it reports and marks nothing).
    enum class ReportedRead { Read, None, LockFailed, Damaged };
    // With in_fresh, always under the lock; otherwise the block last read stands while the
    // segment shows it whole with the same sequence (a reader in a loop takes no lock).
    ReportedRead read_reported_block(std::vector<ControlRecord>* out_values, std::vector<uint8_t>* out_marks,
                                     bool in_fresh = false);
    // The same, true only when it was read.
    bool read_reported(std::vector<ControlRecord>* out_values, std::vector<uint8_t>* out_marks);
    // ReadOnly, with *out_name, when a change names a control that the publisher marked
    // read-only; MarksLocked or MarksDamaged when the marks cannot be read (the update fails
    // closed); Updated when nothing stands in the way.
    UpdateResult refuses_read_only(const std::vector<CtrlPlus>& in_changes,
                                   const std::vector<CtrlPlusInfo>& in_published, std::string* out_name);
    // Clears the getter's hint (when this object wrote it) and lets go of the reported segment.
    void release_reported();
    // Writes the reported segment's hint (or 0) into the getter's header under its lock.
    bool write_reported_hint(uint32_t in_hint);
    // At a publish: clears a hint that a publisher which ended without letting go left behind.
    void clear_stale_reported_hint();
    // The getter header's change count, or null when the segment does not map it.
    sys::ChangeWord* change_word() const;
    // Raises the change count after a change, waking the editors that wait.
    void signal_change();
    // What this object keeps to wake and to wait (sys::ChangeWaker).
    sys::ChangeWaker* m_waker = nullptr;
};

// ---- Description file ------------------------------------------------------------------------

struct ControlInfoFile;

// Creates (or empties) the description file of channel `name`, registers its path, and returns
// the open file with its JSON writer ready; null when the file cannot be made.
ControlInfoFile* open_control_info(const char* name);
void close_control_info(ControlInfoFile* p);

// Writes the description file of channel `name` from a list; false for an empty list or when
// the file cannot be written.
bool write_control_info(const char* name, const std::vector<CtrlInfo>& list);
bool write_control_info(const char* name, const std::vector<CtrlPlusInfo>& list);

// Writes a description file of every kind at `path`, not registered for any channel. The file
// is replaced whole: the document goes into a temporary file in the same folder that is then
// renamed over `path`, so a failed write leaves the earlier file as it was. False for an empty
// list or when the file could not be written.
bool write_control_info_file(const char* path, const std::vector<CtrlPlusInfo>& list);

// Appends the controls of the description file registered for channel `name` to *list
// (scalar kinds only).
bool read_control_info(const char* name, std::vector<CtrlInfo>* list);

// Reads a description file of every kind the writer writes (CtrlPlusInfo). True on success
// (*list replaced); false with *out_error a one-line reason naming the control and the problem
// (line:column for JSON errors), *list untouched. Descriptions that no control could work with
// are refused: MIN above MAX, a DEFAULT outside its range, numbers beyond the float or int
// range, names that are empty, repeated, or hold '=' or a control character.
// By channel name: the registered file, read only when it lies in the description folder and
// is a regular file (a link there is not followed).
bool read_control_plus_info(const char* name, std::vector<CtrlPlusInfo>* list, std::string* out_error = nullptr);
// By path: any regular file (a link is followed; a FIFO or device is refused without waiting).
bool read_control_plus_info_file(const char* path, std::vector<CtrlPlusInfo>* list, std::string* out_error = nullptr);
// True when `name` can name a description file (the checks the writer applies).
bool is_valid_description_name(const char* name);

// A description of a few thousand controls is a few hundred kilobytes; a file far larger than
// any channel could hold is refused before it is read into memory.
constexpr uint64_t kMaxControlInfoBytes = 64u << 20;

// The whole document that write_control_info_file writes for a list, with the system's text
// line ends: for an editor that sends it elsewhere than to a file (a download, standard output).
std::string control_info_document(const std::vector<CtrlPlusInfo>& list);
// Reads a description document of every kind from `text`, as read_control_plus_info_file reads
// a file's bytes; `where` names it in messages ("description file '<path>'", "the uploaded
// file"). On success *list is replaced; on failure *out_error holds one line naming the place,
// the control and the problem.
bool read_control_plus_info_text(const std::string& text, const std::string& where, std::vector<CtrlPlusInfo>* list,
                                 std::string* out_error);

// Gives each entry of *list the metadata (ControlMeta) that the description file registered for
// channel `name` holds for a control of the same name and kind; every other entry's metadata is
// cleared, since the file says nothing about it. For the descriptions a channel publishes, which
// carry no metadata of their own. False, with *out_error the reason and every entry's metadata
// cleared, when the file cannot be read.
bool read_control_meta(const char* name, std::vector<CtrlPlusInfo>* list, std::string* out_error = nullptr);

}  // namespace dialtrove

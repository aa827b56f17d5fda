// Dialtrove for editors: finding this user's channels, opening one without making a publisher's
// objects, reading what its publisher published together with the values set, changing values
// and waiting for the next change. Every failure comes back as a ChannelStatus: a stable code
// and one line that names the real cause. The publisher's side with the same reasons is
// open_publisher. docs/editor-api.md describes each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialtrove.h"

namespace dialtrove {

// ---- Reasons -----------------------------------------------------------------------------------

enum class ChannelError : uint32_t {
    None = 0,
    BadName,           // empty, a character the system refuses, control characters
    NameTooLong,       // longer than max_channel_name_length()
    NoChannel,         // nothing is published under the name
    Busy,              // another publisher holds the channel
    CapacityMismatch,  // segments made with another capacity
    NamespaceLocked,   // an object of the channel is held for removal by a process that does not finish
    ForeignObject,     // an object of the channel belongs to another user or is open to others
    Damaged,           // an object too small, unreadable, or a torn block
    NoRoom,            // out of memory, space or descriptors
    UnknownControl,    // a change names a control the publisher did not publish
    WrongKind,         // a change gives a control of another kind than the published one
    LockFailed,        // a segment's lock was not obtained in time
    NoReader,          // no longer returned by update(), which says Stored; kept for its number
    ReadOnly,          // a change of a control that the publisher marked read-only
    System,            // anything else: the message names the system call and its error text
    // The values were written to the channel, but no program runs on it to take them now. They
    // are not lost and not delivered: a program that starts on the channel next starts from its
    // own defaults and takes them only when it resumes the last run's values on purpose
    // (Dialtrove::resume_controls). Not a failure to write.
    Stored,
};

struct ChannelStatus {
    ChannelError code = ChannelError::None;
    std::string message;  // one line naming the real cause; empty when ok
    bool ok() const { return code == ChannelError::None; }
};

// A stable lower-case word per code: "none", "bad-name", "name-too-long", "no-channel", "busy",
// "capacity-mismatch", "namespace-locked", "foreign-object", "damaged", "no-room",
// "unknown-control", "wrong-kind", "lock-failed", "no-reader", "read-only", "system", "stored".
const char* channel_error_name(ChannelError in_code);

// The longest channel name, in bytes, that every system can hold (the doorbell's path is the
// tightest bound).
size_t max_channel_name_length();

// Checks a channel name as Dialtrove::init would: BadName for an empty name, a control
// character or one of '/', '\', ':' or "..", NameTooLong beyond max_channel_name_length().
ChannelStatus check_channel_name(const std::string& in_name);

// ---- Finding channels ----------------------------------------------------------------------------

struct ChannelSummary {
    std::string name;
    bool described = false;      // a description file is registered
    bool live = false;           // a publisher holds the doorbell now
    // The capacity the segments were made with: exact on Linux (min == max); a range on Windows,
    // which maps whole pages. Both 0 when the segments are gone.
    uint32_t capacity_min = 0;
    uint32_t capacity_max = 0;
    uint32_t published = 0;      // controls in the getter block (0 when nothing is published)
    bool values_set = false;     // the setter block has been written
};

// This user's channels that have a description file, in name order: those whose publisher is
// there, and with in_include_gone also those whose publisher is gone.
std::vector<ChannelSummary> list_channels(bool in_include_gone = false);

// The names of this user's described channels whose publisher is there now, in name order;
// cheaper than list_channels, which also opens each channel's segments.
std::vector<std::string> live_channel_names();

// True when a publisher holds the channel's doorbell now. Rings nothing.
bool publisher_present(const std::string& in_name);
// True where two channel names that differ only in ASCII case share one doorbell (Windows,
// whose mailslot names ignore case while its mapping and mutex names do not): at most one of
// them can be published at a time, and an editor must use the publisher's spelling. False on
// Linux, where such names are two channels.
bool channel_names_share_doorbell_across_case();

// The capacities that the channel's getter segment was made with (exact on Linux, a range on
// Windows); false, both 0, when the channel has no segment now.
bool channel_capacity(const std::string& in_name, uint32_t* out_lowest, uint32_t* out_highest);

// ---- Following a channel ---------------------------------------------------------------------------

struct ChannelSnapshot {
    // Published, in order; each with the metadata that the channel's registered description
    // file gives a control of its name and kind (empty without one).
    std::vector<CtrlPlusInfo> descriptions;
    // One per description: the value set for the running publisher, or its default. A value that
    // an earlier run of the publisher left is not the running program's: it is shown in `left`.
    // An event reads true only while a fire waits for the publisher; once taken it is false.
    std::vector<CtrlPlus> values;
    bool values_set = false;                 // the setter block has been written
    // One per description: an earlier run of the publisher left a value for it that no editor
    // has set for the running one; left_values[i] holds that value (else the default). The
    // running program does not use it unless it resumes it (Dialtrove::resume_controls).
    std::vector<bool> left;
    std::vector<CtrlPlus> left_values;
    bool publisher_present = false;
    // What the publisher's program reports it uses now: one entry per description, meaningful
    // where reported[i] is true (else the entry holds the description's default). All false when
    // the publisher reports nothing.
    std::vector<CtrlPlus> reported_values;
    std::vector<bool> reported;
    // One per description: the publisher marked it read-only (editors show it and never set it),
    // in the channel's segment or, as "READONLY", in its description file.
    std::vector<bool> read_only;
};

namespace ChannelEvent {
enum : uint32_t {
    None = 0,
    ValuesChanged = 1,        // the values set changed (by another editor, or a trigger taken)
    PublisherGone = 2,        // the publisher let go of the channel
    PublisherBack = 4,        // a publisher holds the channel again
    DescriptionsChanged = 8,  // the descriptions were published again, and differ
    ReportedChanged = 16,     // the values the publisher reports changed
    EventFired = 32,          // another editor fired an event: ChannelEditor::fired() names each fire
};
}  // namespace ChannelEvent

// One channel as an editor sees it. Not for concurrent use.
class ChannelEditor {
public:
    ChannelEditor();
    ~ChannelEditor();
    ChannelEditor(const ChannelEditor&) = delete;
    ChannelEditor& operator=(const ChannelEditor&) = delete;

    // Joins a published channel without making any of its objects. in_capacity 0 takes the
    // capacity the channel's segments were made with; another value must match it.
    ChannelStatus open(const std::string& in_name, uint32_t in_capacity = 0);
    void close();
    bool is_open() const;
    const std::string& name() const;
    uint32_t capacity() const;

    // The descriptions and the values set, read together: the descriptions are read again after
    // the values and the read repeats until both reads agree.
    ChannelStatus read(ChannelSnapshot* out_snapshot);
    // Changes the named controls in one hold of the setter's lock (Dialtrove::update_controls).
    // UnknownControl, WrongKind or ReadOnly name the control in *out_name; a control is read-only
    // when the publisher marked it so in the channel or in its description file. wait() does not report this
    // editor's own changes as ValuesChanged, only what others set.
    // *out_each (when not null) gets one code per change: None, or UnknownControl, WrongKind or
    // ReadOnly for each change so refused; when the channel itself refuses (a lock, no publisher,
    // damaged values) every change gets that code.
    ChannelStatus update(const std::vector<CtrlPlus>& in_changes, std::string* out_name = nullptr,
                         std::vector<ChannelError>* out_each = nullptr);
    // Blocks at most in_timeout_ms, sleeping between looks, until something changes; returns
    // the ChannelEvent bits seen (0 on time-out or interrupt). *out_snapshot gets the new
    // snapshot when not null (also on time-out).
    uint32_t wait(uint32_t in_timeout_ms, ChannelSnapshot* out_snapshot = nullptr);
    // Makes a wait in progress in another thread (or, when none is, the next one) return
    // promptly with the events seen so far (0 if none): for a front end that waits on a thread
    // of its own and must stop. Safe from any thread while the editor is not opened or closed.
    void interrupt();
    // The event controls that others fired up to the last wait() that returned EventFired (or
    // since the wait before it): one name per fire, in the order seen, a name twice for two
    // fires. Empty after a wait without EventFired. This editor's own fires are not in it, as
    // its own changes are not ValuesChanged. Valid until the next wait() or close().
    const std::vector<std::string>& fired() const;

    // The raw calls, for what this class lacks. Valid while open.
    Dialtrove& channel();

private:
    // update's work; out_name gets the control a refusal names.
    ChannelStatus update_named(const std::vector<CtrlPlus>& in_changes, std::string* out_name);
    // Takes this editor's own changes into what wait() compares with.
    void expect_own_changes(const std::vector<CtrlPlus>& in_changes);
    // wait()'s cheap look: true when the blocks' records and the publisher's presence are as
    // the last look found them (which it then keeps).
    bool blocks_unchanged();

    struct State;
    std::unique_ptr<State> m_state;
};

// Joins a published channel as a controller into a Dialtrove of the caller's, without making
// any of its objects: ChannelEditor::open without the class. in_capacity 0 takes the channel's
// own; *out_capacity (when not null) gets the capacity joined with.
ChannelStatus open_controller(const std::string& in_name, uint32_t in_capacity, Dialtrove* out_channel,
                              uint32_t* out_capacity = nullptr);

// ---- Publishing ---------------------------------------------------------------------------------------

// Joins the channel as its publisher, with the reasons: Busy when another publisher holds it,
// CapacityMismatch when its segments were made with another capacity, and the system's reasons
// (NamespaceLocked, ForeignObject, Damaged, NoRoom, System). *out_channel is initialised on
// success; the first create_getter takes the doorbell.
ChannelStatus open_publisher(const std::string& in_name, uint32_t in_capacity, Dialtrove* out_channel);

}  // namespace dialtrove

// The calls of ndtp_editor.h: the library's editor (ChannelEditor) and publisher behind opaque
// objects, every outcome a status the caller owns. Records are turned into the typed entries
// the library works on and back; no C++ exception leaves a call.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dialtrove_editor.h"
#include "dialtrove_values.h"
#include "ndtp_editor.h"

using namespace dialtrove;

// ---- The objects handed out ------------------------------------------------------------------

// Each object starts with a tag of its type, so that a pointer of another type (or a freed one,
// whose tag is cleared) is refused instead of used.
constexpr uint32_t kEditorTag = 0x45445452;     // "EDTR"
constexpr uint32_t kPublisherTag = 0x50554253;  // "PUBS"
constexpr uint32_t kSnapshotTag = 0x534E4150;   // "SNAP"

// The tag has to stay the first member here and in the two structs below. is_object reads it
// through the type the call expects, so a pointer to one of the other two shows its own tag, and
// is refused, because the tag sits at the same place in all three.
struct NdtpEditor {
    uint32_t tag = kEditorTag;
    ChannelEditor editor;
};

// The name is kept beside the channel because later calls need it: publish uses it to ask for a
// present publisher and to write the description file, and the refusals of resume, report and
// set-read-only quote it.
struct NdtpPublisher {
    uint32_t tag = kPublisherTag;
    std::string name;
    Dialtrove channel;
};

// Belongs to the caller, not to an editor: ndtpEditorRead and ndtpEditorWait fill it, and the
// ndtpSnapshot calls read from it without touching the channel again.
struct NdtpSnapshot {
    uint32_t tag = kSnapshotTag;
    ChannelSnapshot snapshot;
};

namespace {

// The equal numbers are what lets give turn a ChannelError into a status code with a plain cast,
// and ndtpStatusWord cast it back, without a table. A number changed on one side alone stops the
// build here. A new error code needs its own line, or nothing ties its two numbers together.
static_assert(NDTP_STATUS_BAD_NAME == static_cast<uint32_t>(ChannelError::BadName), "one numbering");
static_assert(NDTP_STATUS_NAME_TOO_LONG == static_cast<uint32_t>(ChannelError::NameTooLong), "one numbering");
static_assert(NDTP_STATUS_NO_CHANNEL == static_cast<uint32_t>(ChannelError::NoChannel), "one numbering");
static_assert(NDTP_STATUS_BUSY == static_cast<uint32_t>(ChannelError::Busy), "one numbering");
static_assert(NDTP_STATUS_CAPACITY_MISMATCH == static_cast<uint32_t>(ChannelError::CapacityMismatch), "one numbering");
static_assert(NDTP_STATUS_NAMESPACE_LOCKED == static_cast<uint32_t>(ChannelError::NamespaceLocked), "one numbering");
static_assert(NDTP_STATUS_FOREIGN_OBJECT == static_cast<uint32_t>(ChannelError::ForeignObject), "one numbering");
static_assert(NDTP_STATUS_DAMAGED == static_cast<uint32_t>(ChannelError::Damaged), "one numbering");
static_assert(NDTP_STATUS_NO_ROOM == static_cast<uint32_t>(ChannelError::NoRoom), "one numbering");
static_assert(NDTP_STATUS_UNKNOWN_CONTROL == static_cast<uint32_t>(ChannelError::UnknownControl), "one numbering");
static_assert(NDTP_STATUS_WRONG_KIND == static_cast<uint32_t>(ChannelError::WrongKind), "one numbering");
static_assert(NDTP_STATUS_LOCK_FAILED == static_cast<uint32_t>(ChannelError::LockFailed), "one numbering");
static_assert(NDTP_STATUS_NO_READER == static_cast<uint32_t>(ChannelError::NoReader), "one numbering");
static_assert(NDTP_STATUS_READ_ONLY == static_cast<uint32_t>(ChannelError::ReadOnly), "one numbering");
static_assert(NDTP_STATUS_SYSTEM == static_cast<uint32_t>(ChannelError::System), "one numbering");
static_assert(NDTP_STATUS_STORED == static_cast<uint32_t>(ChannelError::Stored), "one numbering");
// ndtpEditorWait hands the library's event mask to the caller without translating it, so the bits
// must be the same on both sides.
static_assert(NDTP_EVENT_VALUES_CHANGED == ChannelEvent::ValuesChanged && NDTP_EVENT_PUBLISHER_GONE == ChannelEvent::PublisherGone &&
                  NDTP_EVENT_PUBLISHER_BACK == ChannelEvent::PublisherBack &&
                  NDTP_EVENT_DESCRIPTIONS_CHANGED == ChannelEvent::DescriptionsChanged &&
                  NDTP_EVENT_REPORTED_CHANGED == ChannelEvent::ReportedChanged &&
                  NDTP_EVENT_EVENT_FIRED == ChannelEvent::EventFired,
              "one set of event bits");

// Value errors share the one range of status codes with channel errors. ndtpStatusWord relies on
// this when it casts these four codes back to ValueError.
static_assert(NDTP_STATUS_BAD_VALUE == static_cast<uint32_t>(ValueError::BadValue), "one numbering");
static_assert(NDTP_STATUS_OUT_OF_RANGE == static_cast<uint32_t>(ValueError::OutOfRange), "one numbering");
static_assert(NDTP_STATUS_TOO_LONG == static_cast<uint32_t>(ValueError::TooLong), "one numbering");
static_assert(NDTP_STATUS_UNKNOWN_KIND == static_cast<uint32_t>(ValueError::UnknownKind), "one numbering");
// ndtpPublisherOpen uses the NDTP constants for its default and its upper limit, while the library
// works with its own, so a difference would make the two disagree on which capacities are allowed.
static_assert(NDTP_DEFAULT_CAPACITY == kDefaultCapacity && NDTP_MAX_CAPACITY == kMaxCapacity, "one set of limits");
static_assert(NDTP_EXACT_INT_LIMIT == kLargestExactInt, "one set of limits");
// The caller provides the memory of a status, so its size is part of the binary interface: a
// program built with another size would have its memory overrun or misread. A field that grows
// must take its bytes from another one.
static_assert(sizeof(NdtpStatus) == 512, "a status is 512 bytes");
static_assert(NDTP_MAX_CONTROL_NAME == kMaxNameLength && NDTP_MAX_TEXT == kMaxTextLength, "one set of limits");

// ---- Statuses ------------------------------------------------------------------------------

void copy_cut(char* out_field, size_t in_size, const std::string& in_text) {
    // One byte is kept for the terminator, so in_size must be at least 1, as 0 would wrap around.
    // With a field of 8 bytes, "brightness" is cut to the 7 bytes "brightn" and one zero; "hue" is
    // copied whole and followed by 5 zeros.
    const size_t length = std::min(in_size - 1, in_text.size());
    std::memcpy(out_field, in_text.data(), length);
    // Clears the rest of the field, not just one terminator, so that no earlier text of the
    // caller's buffer stays behind a shorter one.
    std::memset(out_field + length, 0, in_size - length);
}

// Fills the caller's status and returns the same code, so that a call can end with "return
// give(...)". The other two overloads end up here, which makes this the one place where a status
// is written.
uint32_t give(NdtpStatus* out_status, uint32_t in_code, const std::string& in_text = std::string(),
              const std::string& in_control = std::string()) {
    // A caller may pass null when the returned code is enough; the texts are then dropped.
    if (out_status != nullptr) {
        out_status->code = in_code;
        copy_cut(out_status->control, sizeof out_status->control, in_control);
        // One line: whatever line ends a reason holds become blanks.
        std::string line = in_text;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        copy_cut(out_status->text, sizeof out_status->text, line);
    }
    return in_code;
}

// The cast is covered by the asserts above. Without a control name the status's control field
// comes out empty, which means that the outcome concerns no single control.
uint32_t give(NdtpStatus* out_status, const ChannelStatus& in_status, const std::string& in_control = std::string()) {
    return give(out_status, static_cast<uint32_t>(in_status.code), in_status.message, in_control);
}

uint32_t give(NdtpStatus* out_status, const ValueStatus& in_status, const std::string& in_control) {
    return give(out_status, static_cast<uint32_t>(in_status.code), in_status.message, in_control);
}

// A text into the caller's buffer, whole or not at all.
uint32_t give_text(const std::string& in_text, char* out_text, uint32_t in_size, const std::string& in_control,
                   NdtpStatus* out_status) {
    // The terminator counts as well: "0.5" needs 4 bytes, so a buffer of 4 takes it and one of 3
    // does not. The refusal names the size needed, so the caller can try again. in_size must not
    // be 0, because the refusal itself writes an empty string.
    if (in_text.size() + 1 > in_size) {
        out_text[0] = '\0';
        return give(out_status, NDTP_STATUS_TOO_LONG,
                    "the text of control '" + in_control + "' needs " + std::to_string(in_text.size() + 1) +
                        " bytes, but the buffer has " + std::to_string(in_size),
                    in_control);
    }
    std::memcpy(out_text, in_text.c_str(), in_text.size() + 1);
    return give(out_status, NDTP_STATUS_OK, std::string(), in_control);
}

// For a call used wrongly: a missing pointer, an object that is not of the expected type, or an
// index past the end. These checks stand in front of the real work, so a call refused this way has
// not touched a channel.
uint32_t bad_argument(NdtpStatus* out_status, const char* in_what) {
    return give(out_status, NDTP_STATUS_BAD_ARGUMENT, std::string(in_what));
}

uint32_t out_of_memory(NdtpStatus* out_status) {
    return give(out_status, NDTP_STATUS_NO_ROOM, "out of memory");
}

// Runs a call's body; an exception (only running out of memory can throw here) becomes NoRoom.
template <class Body>
uint32_t guarded(NdtpStatus* out_status, Body in_body) {
    // The body returns its own status code, which passes through unchanged. Objects built inside
    // the body are destroyed while the exception travels to the catch, so a body must hold what it
    // allocates in owners such as unique_ptr or vector.
    try {
        return in_body();
    } catch (...) {
        return out_of_memory(out_status);
    }
}

// Null is tested first, so the tag is read only through a pointer that points somewhere. A false
// result becomes a bad argument in the calls with a status, null in the text getters, and nothing
// at all in the closing calls.
template <class Object>
bool is_object(const Object* in_object, uint32_t in_tag) {
    return in_object != nullptr && in_object->tag == in_tag;
}

// ---- Records and entries -------------------------------------------------------------------

std::string record_name(const NdtpControlRecord& in_record) {
    // The caller may have filled the field to its last byte without a terminator. strnlen stops at
    // the end of the field, where a plain string constructor would read on into the next one.
    return std::string(in_record.name, strnlen(in_record.name, sizeof in_record.name));
}

std::string record_text(const NdtpControlRecord& in_record) {
    return std::string(in_record.text, strnlen(in_record.text, sizeof in_record.text));
}

// Takes name, kind and value and leaves the record's limits unread, so whatever a caller left in
// min and max has no effect on an update, a report or a formatted text.
CtrlPlus value_of(const NdtpControlRecord& in_record) {
    CtrlPlus entry;
    entry.name = record_name(in_record);
    entry.type = in_record.type;
    // The kind decides which part of the record counts: the text for Text, the slots for the rest.
    // An unknown kind code takes the slot path too, which copies a fixed number of bytes, so an
    // invalid code can still be carried to the check that refuses it.
    if (in_record.type == CtrlType::Text) {
        entry.text = record_text(in_record);
    } else {
        std::memcpy(entry.value.data(), in_record.slots.value, kSlotSize);
    }
    return entry;
}

// Like value_of, but with the limits. A record has no room for labels, units or options;
// descriptions_of adds those from the separate metadata.
CtrlPlusInfo description_of(const NdtpControlRecord& in_record) {
    CtrlPlusInfo entry;
    entry.name = record_name(in_record);
    entry.type = in_record.type;
    if (in_record.type == CtrlType::Text) {
        entry.text = record_text(in_record);
    } else {
        std::memcpy(entry.value.data(), in_record.slots.value, kSlotSize);
        std::memcpy(entry.min.data(), in_record.slots.min, kSlotSize);
        std::memcpy(entry.max.data(), in_record.slots.max, kSlotSize);
    }
    return entry;
}

void name_record(const std::string& in_name, uint32_t in_type, NdtpControlRecord* out_record) {
    // The whole record is cleared before anything is set, so the parts a kind does not use read as
    // zero. The callers must therefore write text or slots after this call, never before it.
    std::memset(out_record, 0, sizeof *out_record);
    copy_cut(out_record->name, sizeof out_record->name, in_name);
    out_record->type = in_type;
}

void record_of(const CtrlPlus& in_entry, NdtpControlRecord* out_record) {
    name_record(in_entry.name, in_entry.type, out_record);
    if (in_entry.type == CtrlType::Text) {
        copy_cut(out_record->text, sizeof out_record->text, in_entry.text);
    } else {
        std::memcpy(out_record->slots.value, in_entry.value.data(), kSlotSize);
    }
}

// For a description, limits included. The value overload above leaves min and max at zero, so a
// record made from a value cannot serve as a description with a range.
void record_of(const CtrlPlusInfo& in_entry, NdtpControlRecord* out_record) {
    name_record(in_entry.name, in_entry.type, out_record);
    if (in_entry.type == CtrlType::Text) {
        copy_cut(out_record->text, sizeof out_record->text, in_entry.text);
    } else {
        std::memcpy(out_record->slots.value, in_entry.value.data(), kSlotSize);
        std::memcpy(out_record->slots.min, in_entry.min.data(), kSlotSize);
        std::memcpy(out_record->slots.max, in_entry.max.data(), kSlotSize);
    }
}

// A std::string must not be built from a null pointer, and callers may leave out any of the
// metadata texts. Null and "" therefore mean the same from here on.
std::string text_or_empty(const char* in_text) { return in_text == nullptr ? std::string() : std::string(in_text); }

// Copies everything out of the caller's memory, so the caller may free or reuse its strings and
// arrays once the call has returned.
ControlMeta meta_of(const NdtpControlMeta& in_meta) {
    ControlMeta meta;
    meta.label = text_or_empty(in_meta.label);
    meta.group = text_or_empty(in_meta.group);
    meta.unit = text_or_empty(in_meta.unit);
    meta.description = text_or_empty(in_meta.description);
    meta.step = in_meta.step;
    meta.read_only = in_meta.read_only != 0;
    // Names and values are parallel arrays, and an option needs both. If either is null,
    // option_count is ignored and the control gets no options. A null name inside the array
    // becomes an option with an empty name.
    if (in_meta.option_names != nullptr && in_meta.option_values != nullptr) {
        for (uint32_t i = 0; i < in_meta.option_count; ++i)
            meta.options.push_back(ControlOption{text_or_empty(in_meta.option_names[i]), in_meta.option_values[i]});
    }
    return meta;
}

std::vector<CtrlPlusInfo> descriptions_of(const NdtpControlRecord* in_records, uint32_t in_num,
                                          const NdtpControlMeta* in_meta) {
    std::vector<CtrlPlusInfo> list;
    // in_num comes from the caller. publish compares it with the channel's capacity before it
    // calls this, so an absurd count is refused there instead of being reserved and read here.
    list.reserve(in_num);
    for (uint32_t i = 0; i < in_num; ++i) {
        list.push_back(description_of(in_records[i]));
        // The metadata runs parallel to the records: in_meta[i] belongs to in_records[i], so a
        // caller that passes it must give in_num entries. With null the entries keep their default
        // metadata.
        if (in_meta != nullptr) list.back().meta = meta_of(in_meta[i]);
    }
    return list;
}

// ---- Publishing ------------------------------------------------------------------------------

// Publishes the descriptions, marks read-only controls and registers the description file.
uint32_t publish(NdtpPublisher& io_publisher, const NdtpControlRecord* in_descriptions, uint32_t in_num,
                 const NdtpControlMeta* in_meta, NdtpStatus* out_status) {
    const std::string& name = io_publisher.name;
    // Tested before the records are read. The capacity is that of the open channel, which may be
    // more than the caller asked for when 0 was passed to ndtpPublisherOpen.
    if (in_num > io_publisher.channel.capacity()) {
        return give(out_status, NDTP_STATUS_CAPACITY_MISMATCH,
                    std::to_string(in_num) + " controls do not fit channel '" + name + "' of capacity " +
                        std::to_string(io_publisher.channel.capacity()));
    }
    const std::vector<CtrlPlusInfo> list = descriptions_of(in_descriptions, in_num, in_meta);
    // The whole list is checked before create_getter runs. If the last of ten entries has a bad
    // name, the call ends here and what the channel published before is still in place.
    for (const CtrlPlusInfo& entry : list) {
        const ValueStatus status = check_control_name(entry.name);
        if (!status.ok()) return give(out_status, status, entry.name);
        if (!is_known_kind(entry.type)) {
            return give(out_status, NDTP_STATUS_UNKNOWN_KIND,
                        "control '" + entry.name + "' has the kind code " + std::to_string(entry.type) +
                            ", which is no kind; the kinds are " + kind_names(),
                        entry.name);
        }
    }
    // A failure comes back as a bare false. Only then is publisher_present asked, to tell a
    // channel taken by a publisher from a getter segment that could not be locked.
    if (!io_publisher.channel.create_getter(list)) {
        if (publisher_present(name))
            return give(out_status, NDTP_STATUS_BUSY, "channel '" + name + "' already has a publisher");
        return give(out_status, NDTP_STATUS_LOCK_FAILED,
                    "cannot publish on channel '" + name + "': its getter segment stayed locked");
    }
    // The description file is what lists and front ends find channels by, and where the
    // metadata lives; an empty list has no file.
    if (!list.empty() && !write_control_info(name.c_str(), list)) {
        // Nothing is taken back here: the getter was created above. A publisher that was already
        // open stays open with this status, while ndtpPublisherOpen treats it like any other
        // failure and hands out no publisher.
        return give(out_status, NDTP_STATUS_SYSTEM,
                    "channel '" + name + "' is published, but its description file could not be written");
    }
    return give(out_status, NDTP_STATUS_OK);
}

// ---- Log -----------------------------------------------------------------------------------

std::atomic<NdtpLogCallback> g_log_callback{nullptr};
std::atomic<void*> g_log_user{nullptr};

// The callback is loaded once into a local, so the pointer tested is the pointer called even when
// another thread sets it to null in between. It is loaded before the user pointer, the reverse of
// the order in which ndtpSetLogCallback stores them.
void forward_log(const char* in_text) {
    const NdtpLogCallback callback = g_log_callback.load();
    if (callback != nullptr) callback(in_text, g_log_user.load());
}

// Reads a value of in_description's kind with in_parse (from text or from JSON) into *out_value.
template <class Parse>
uint32_t parse_into(const NdtpControlRecord* in_description, NdtpControlRecord* out_value, NdtpStatus* out_status,
                    Parse in_parse) {
    // Shared by ndtpParseValue and ndtpValueFromJson, which differ only in the function they pass.
    // The checks for null pointers are theirs, as the description is read here at once.
    return guarded(out_status, [&] {
        const CtrlPlusInfo description = description_of(*in_description);
        CtrlPlus value;
        const ValueStatus status = in_parse(description, &value);
        // Returns before record_of, so a refused text leaves the caller's record as it was. On
        // success record_of clears the record first, which means out_value comes back without
        // limits.
        if (!status.ok()) return give(out_status, status, description.name);
        record_of(value, out_value);
        return give(out_status, NDTP_STATUS_OK, std::string(), description.name);
    });
}

}  // namespace

extern "C" {

const char* ndtpStatusWord(uint32_t code) {
    switch (code) {
        // The value errors are picked out one by one, because they belong to another enumeration
        // than the range tested below. What is left after the switch is a channel error or an
        // unknown code.
        case NDTP_STATUS_OK: return "ok";
        case NDTP_STATUS_BAD_VALUE:
        case NDTP_STATUS_OUT_OF_RANGE:
        case NDTP_STATUS_TOO_LONG:
        case NDTP_STATUS_UNKNOWN_KIND:
            return value_error_name(static_cast<ValueError>(code));
        case NDTP_STATUS_BAD_ARGUMENT: return "bad-argument";
        default: break;
    }
    // Counts on Stored having the highest number of the channel errors. One numbered above it
    // would read as "unknown" until this limit is raised.
    if (code <= NDTP_STATUS_STORED) return channel_error_name(static_cast<ChannelError>(code));
    return "unknown";
}

uint32_t ndtpSetLogCallback(NdtpLogCallback in_callback, void* in_user, NdtpStatus* out_status) {
    // Stored before the callback, because forward_log loads the callback first: a thread that
    // already sees the new callback then finds this user pointer in place and not the null from
    // before it was set.
    g_log_user.store(in_user);
    g_log_callback.store(in_callback);
    // Without a callback the library's own hook is removed as well, so log lines are not passed
    // through forward_log just to be dropped.
    set_log_callback(in_callback != nullptr ? forward_log : nullptr);
    return give(out_status, NDTP_STATUS_OK);
}

uint32_t ndtpCheckChannelName(const char* in_name, NdtpStatus* out_status) {
    if (in_name == nullptr) return bad_argument(out_status, "no channel name given");
    return guarded(out_status, [&] { return give(out_status, check_channel_name(in_name)); });
}

// ---- Kinds and values ----

uint32_t ndtpKindInfo(uint32_t in_type, NdtpKindInfo* out_info, NdtpStatus* out_status) {
    if (out_info == nullptr) return bad_argument(out_status, "no place for the kind given");
    const KindInfo* kind = find_kind(in_type);
    if (kind == nullptr) {
        return give(out_status, NDTP_STATUS_UNKNOWN_KIND,
                    "no kind has the code " + std::to_string(in_type) + "; the kinds are " + kind_names());
    }
    // Cleared first, so that the bytes of the name field and any padding hold zeros and not the
    // caller's old memory.
    std::memset(out_info, 0, sizeof *out_info);
    out_info->type = kind->type;
    copy_cut(out_info->name, sizeof out_info->name, kind->name);
    // Text reports 0 components, whatever its entry in the table says, since its value lies in the
    // record's text and not in the slots. A caller that loops over the components then reads no
    // slot for it.
    out_info->components = in_type == CtrlType::Text ? 0 : static_cast<uint32_t>(kind->count);
    out_info->has_range = kind_has_range(in_type) ? 1 : 0;
    out_info->is_vector = is_vector_kind(in_type) ? 1 : 0;
    out_info->is_flag = is_flag_kind(in_type) ? 1 : 0;
    return give(out_status, NDTP_STATUS_OK);
}

uint32_t ndtpKindFromName(const char* in_name, uint32_t* out_type, NdtpStatus* out_status) {
    if (in_name == nullptr || out_type == nullptr) return bad_argument(out_status, "no kind name or no place for it given");
    return guarded(out_status, [&] {
        if (!kind_from_name(in_name, out_type)) {
            return give(out_status, NDTP_STATUS_UNKNOWN_KIND,
                        "'" + escape_controls(in_name) + "' is no kind; the kinds are " + kind_names());
        }
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpHasRange(const NdtpControlRecord* in_description) {
    // There is no status to fill here, so a null description gives the same answer as a control
    // without a range.
    if (in_description == nullptr) return 0;
    return has_range(description_of(*in_description)) ? 1 : 0;
}

uint32_t ndtpFormatValue(const NdtpControlRecord* in_value, char* out_text, uint32_t in_size, NdtpStatus* out_status) {
    // A size of 0 has to be refused here: when a text does not fit, give_text still writes one
    // terminator into the buffer.
    if (in_value == nullptr || out_text == nullptr || in_size == 0)
        return bad_argument(out_status, "no value or no room for its text given");
    return guarded(out_status, [&] {
        const CtrlPlus value = value_of(*in_value);
        return give_text(format_value(value.type, value.value, value.text), out_text, in_size, value.name, out_status);
    });
}

uint32_t ndtpParseValue(const NdtpControlRecord* in_description, const char* in_text, NdtpControlRecord* out_value,
                        NdtpStatus* out_status) {
    if (in_description == nullptr || in_text == nullptr || out_value == nullptr)
        return bad_argument(out_status, "no description, text or place for the value given");
    return parse_into(in_description, out_value, out_status,
                      [&](const CtrlPlusInfo& in_info, CtrlPlus* out) { return parse_value(in_info, in_text, out); });
}

uint32_t ndtpCheckRange(const NdtpControlRecord* in_description, NdtpControlRecord* io_value, uint32_t in_clamp,
                        uint32_t* out_clamped, NdtpStatus* out_status) {
    if (in_description == nullptr || io_value == nullptr) return bad_argument(out_status, "no description or value given");
    // With in_clamp other than 0, check_range may change the copy in value to fit the limits; with
    // 0 it may only judge it. The caller's record is touched only at the end, when something was
    // really clamped.
    return guarded(out_status, [&] {
        const CtrlPlusInfo description = description_of(*in_description);
        CtrlPlus value = value_of(*io_value);
        bool clamped = false;
        const ValueStatus status = check_range(description, in_clamp != 0, &value, &clamped);
        // Written before the status is looked at, so out_clamped holds a definite 0 or 1 after a
        // refusal too.
        if (out_clamped != nullptr) *out_clamped = clamped ? 1 : 0;
        if (!status.ok()) return give(out_status, status, description.name);
        // Only the value slots go back. Name, kind and limits of the caller's record stay as they
        // are, and a value that was already within range is not rewritten.
        if (clamped) std::memcpy(io_value->slots.value, value.value.data(), kSlotSize);
        return give(out_status, NDTP_STATUS_OK, std::string(), description.name);
    });
}

uint32_t ndtpValueToJson(const NdtpControlRecord* in_value, char* out_text, uint32_t in_size, NdtpStatus* out_status) {
    if (in_value == nullptr || out_text == nullptr || in_size == 0)
        return bad_argument(out_status, "no value or no room for its JSON given");
    return guarded(out_status, [&] {
        const CtrlPlus value = value_of(*in_value);
        return give_text(value_json_text(value.type, value.value, value.text), out_text, in_size, value.name,
                         out_status);
    });
}

uint32_t ndtpValueFromJson(const NdtpControlRecord* in_description, const char* in_json, NdtpControlRecord* out_value,
                           NdtpStatus* out_status) {
    if (in_description == nullptr || in_json == nullptr || out_value == nullptr)
        return bad_argument(out_status, "no description, JSON or place for the value given");
    return parse_into(in_description, out_value, out_status,
                      [&](const CtrlPlusInfo& in_info, CtrlPlus* out) { return parse_value_json(in_info, in_json, out); });
}

// ---- Finding channels ----

uint32_t ndtpListChannels(uint32_t in_include_gone, NdtpChannelInfo* out_channels, uint32_t in_room,
                          uint32_t* out_count, NdtpStatus* out_status) {
    // Null with a room of 0 is allowed: it is the way to ask only for the number of channels.
    if (out_channels == nullptr && in_room != 0) return bad_argument(out_status, "no room for the channels given");
    return guarded(out_status, [&] {
        const std::vector<ChannelSummary> channels = list_channels(in_include_gone != 0);
        // Fills as many entries as fit. With 5 channels and room for 3, three entries are written
        // and out_count says 5, which tells the caller to come back with more room. The list is
        // built anew on each call, so the number may have changed by then.
        for (uint32_t i = 0; i < in_room && i < channels.size(); ++i) {
            NdtpChannelInfo& info = out_channels[i];
            std::memset(&info, 0, sizeof info);
            copy_cut(info.name, sizeof info.name, channels[i].name);
            info.live = channels[i].live ? 1 : 0;
            info.described = channels[i].described ? 1 : 0;
            info.capacity_min = channels[i].capacity_min;
            info.capacity_max = channels[i].capacity_max;
            info.published = channels[i].published;
            info.values_set = channels[i].values_set ? 1 : 0;
        }
        if (out_count != nullptr) *out_count = static_cast<uint32_t>(channels.size());
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpPublisherPresent(const char* in_name, uint32_t* out_present, NdtpStatus* out_status) {
    if (in_name == nullptr) return bad_argument(out_status, "no channel name given");
    return guarded(out_status, [&] {
        const ChannelStatus name = check_channel_name(in_name);
        // A name that no channel can have is an error, not an absent publisher. out_present is
        // left unwritten in that case, so the caller must look at the status first.
        if (!name.ok()) return give(out_status, name);
        if (out_present != nullptr) *out_present = publisher_present(in_name) ? 1 : 0;
        return give(out_status, NDTP_STATUS_OK);
    });
}

// ---- Snapshot ----

uint32_t ndtpSnapshotCreate(NdtpSnapshot** out_snapshot, NdtpStatus* out_status) {
    if (out_snapshot == nullptr) return bad_argument(out_status, "no place for the snapshot given");
    *out_snapshot = new (std::nothrow) NdtpSnapshot;
    // The caller's pointer is null after this failure, and ndtpSnapshotDestroy ignores null, so
    // cleanup code needs no special case.
    if (*out_snapshot == nullptr) return out_of_memory(out_status);
    return give(out_status, NDTP_STATUS_OK);
}

// Ends the life of every text pointer that ndtpSnapshotMeta and ndtpSnapshotOption returned for
// this snapshot, as they point into it.
void ndtpSnapshotDestroy(NdtpSnapshot* in_snapshot) {
    if (!is_object(in_snapshot, kSnapshotTag)) return;
    in_snapshot->tag = 0;
    delete in_snapshot;
}

uint32_t ndtpSnapshotInfo(const NdtpSnapshot* in_snapshot, NdtpSnapshotInfo* out_info, NdtpStatus* out_status) {
    if (!is_object(in_snapshot, kSnapshotTag)) return bad_argument(out_status, "not a snapshot");
    if (out_info == nullptr) return bad_argument(out_status, "no place for the snapshot's facts given");
    const ChannelSnapshot& snapshot = in_snapshot->snapshot;
    std::memset(out_info, 0, sizeof *out_info);
    // The count is the number of descriptions, and this is also the bound for in_index in the
    // calls below: with a count of 3 the valid indices are 0 to 2.
    out_info->count = static_cast<uint32_t>(snapshot.descriptions.size());
    out_info->publisher_present = snapshot.publisher_present ? 1 : 0;
    out_info->values_set = snapshot.values_set ? 1 : 0;
    return give(out_status, NDTP_STATUS_OK);
}

uint32_t ndtpSnapshotControl(const NdtpSnapshot* in_snapshot, uint32_t in_index, NdtpControlState* out_state,
                             NdtpStatus* out_status) {
    if (!is_object(in_snapshot, kSnapshotTag)) return bad_argument(out_status, "not a snapshot");
    if (out_state == nullptr) return bad_argument(out_status, "no place for the control given");
    const ChannelSnapshot& snapshot = in_snapshot->snapshot;
    if (in_index >= snapshot.descriptions.size()) {
        // bad_argument takes a plain pointer. The temporary string lives until the whole return
        // expression is done, and give copies the text before that, so the pointer stays valid
        // long enough.
        return bad_argument(out_status, ("the snapshot holds " + std::to_string(snapshot.descriptions.size()) +
                                         " controls, none at index " + std::to_string(in_index))
                                            .c_str());
    }
    // Needed because the parts below are filled only where the snapshot has them; what is missing
    // must read as zero.
    std::memset(out_state, 0, sizeof *out_state);
    const CtrlPlusInfo& description = snapshot.descriptions[in_index];
    record_of(description, &out_state->description);
    // Values, reported values and the two flag lists may be shorter than the descriptions, so each
    // has its own bound test. A control without a value gets a zeroed record, recognizable by its
    // empty name, and missing flags count as 0.
    if (in_index < snapshot.values.size()) record_of(snapshot.values[in_index], &out_state->value);
    if (in_index < snapshot.reported_values.size()) record_of(snapshot.reported_values[in_index], &out_state->reported);
    out_state->is_reported = in_index < snapshot.reported.size() && snapshot.reported[in_index] ? 1 : 0;
    out_state->read_only = in_index < snapshot.read_only.size() && snapshot.read_only[in_index] ? 1 : 0;
    // Reads the description record written a few lines above, so it must come after that
    // record_of.
    out_state->has_range = ndtpHasRange(&out_state->description);
    out_state->step = description.meta.step;
    out_state->option_count = static_cast<uint32_t>(description.meta.options.size());
    return give(out_status, NDTP_STATUS_OK, std::string(), description.name);
}

// The pointer leads into the snapshot and is not a copy. Copy the text before the snapshot is
// destroyed or passed to ndtpEditorRead or ndtpEditorWait again. A text that was never given comes
// back as "", while null means a wrong snapshot, index or in_which.
const char* ndtpSnapshotMeta(const NdtpSnapshot* in_snapshot, uint32_t in_index, uint32_t in_which) {
    if (!is_object(in_snapshot, kSnapshotTag) || in_index >= in_snapshot->snapshot.descriptions.size()) return nullptr;
    const ControlMeta& meta = in_snapshot->snapshot.descriptions[in_index].meta;
    switch (in_which) {
        case NDTP_META_LABEL: return meta.label.c_str();
        case NDTP_META_GROUP: return meta.group.c_str();
        case NDTP_META_UNIT: return meta.unit.c_str();
        case NDTP_META_DESCRIPTION: return meta.description.c_str();
        default: return nullptr;
    }
}

const char* ndtpSnapshotOption(const NdtpSnapshot* in_snapshot, uint32_t in_index, uint32_t in_option,
                               int32_t* out_value) {
    if (!is_object(in_snapshot, kSnapshotTag) || in_index >= in_snapshot->snapshot.descriptions.size()) return nullptr;
    const std::vector<ControlOption>& options = in_snapshot->snapshot.descriptions[in_index].meta.options;
    // Null past the last option lets a caller count in_option up from 0 until null comes back,
    // without asking for option_count first. out_value is not written then. The name has the same
    // lifetime as the texts of ndtpSnapshotMeta.
    if (in_option >= options.size()) return nullptr;
    if (out_value != nullptr) *out_value = options[in_option].value;
    return options[in_option].name.c_str();
}

// ---- Editor ----

uint32_t ndtpEditorOpen(const char* in_name, uint32_t in_capacity, NdtpEditor** out_editor, NdtpStatus* out_status) {
    if (out_editor == nullptr) return bad_argument(out_status, "no place for the editor given");
    *out_editor = nullptr;
    if (in_name == nullptr) return bad_argument(out_status, "no channel name given");
    return guarded(out_status, [&] {
        // The unique_ptr frees the editor when open refuses or something throws. Only success
        // releases it to the caller, who has to give it back through ndtpEditorClose; after a
        // failure the caller's pointer is still the null set at the start.
        std::unique_ptr<NdtpEditor> editor(new NdtpEditor);
        const ChannelStatus status = editor->editor.open(in_name, in_capacity);
        if (!status.ok()) return give(out_status, status);
        *out_editor = editor.release();
        return give(out_status, NDTP_STATUS_OK);
    });
}

// The object is freed at once. A thread that is still inside ndtpEditorWait or another call on
// this editor must have returned before, or it goes on with freed memory.
void ndtpEditorClose(NdtpEditor* in_editor) {
    if (!is_object(in_editor, kEditorTag)) return;
    in_editor->tag = 0;
    delete in_editor;
}

uint32_t ndtpEditorCapacity(const NdtpEditor* in_editor, uint32_t* out_capacity, NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    if (out_capacity != nullptr) *out_capacity = in_editor->editor.capacity();
    return give(out_status, NDTP_STATUS_OK);
}

uint32_t ndtpEditorRead(NdtpEditor* in_editor, NdtpSnapshot* io_snapshot, NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    if (!is_object(io_snapshot, kSnapshotTag)) return bad_argument(out_status, "not a snapshot");
    // Reads straight into the caller's snapshot, so one snapshot can serve for many reads. Texts
    // fetched from it earlier must be taken as gone afterwards.
    return guarded(out_status, [&] { return give(out_status, in_editor->editor.read(&io_snapshot->snapshot)); });
}

uint32_t ndtpEditorUpdate(NdtpEditor* in_editor, const NdtpControlRecord* in_changes, uint32_t in_num,
                          uint32_t* out_each, NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    if (in_changes == nullptr && in_num != 0) return bad_argument(out_status, "no changes given");
    return guarded(out_status, [&] {
        std::vector<CtrlPlus> changes;
        changes.reserve(in_num);
        // The records are copied into typed entries first and handed over in one update, not one
        // by one. Limits in them are not read.
        for (uint32_t i = 0; i < in_num; ++i) changes.push_back(value_of(in_changes[i]));
        std::string control;
        std::vector<ChannelError> each;
        const ChannelStatus status = in_editor->editor.update(changes, &control, &each);
        if (out_each != nullptr) {
            // The library's list may be shorter than the changes, for instance empty when the
            // update failed as a whole. Entries without an answer of their own get the overall
            // code: 3 changes, an empty list and LockFailed give LockFailed three times.
            for (uint32_t i = 0; i < in_num; ++i)
                out_each[i] = i < each.size() ? static_cast<uint32_t>(each[i]) : static_cast<uint32_t>(status.code);
        }
        // control is whatever name update put there; if it stayed empty, so does the status's
        // control field.
        return give(out_status, status, control);
    });
}

uint32_t ndtpEditorWait(NdtpEditor* in_editor, uint32_t in_timeout_ms, NdtpSnapshot* io_snapshot,
                        uint32_t* out_events, NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    // Unlike in ndtpEditorRead, null is allowed here and means that only the events are wanted. A
    // pointer that is not null must still be a real snapshot.
    if (io_snapshot != nullptr && !is_object(io_snapshot, kSnapshotTag))
        return bad_argument(out_status, "not a snapshot");
    return guarded(out_status, [&] {
        const uint32_t events =
            in_editor->editor.wait(in_timeout_ms, io_snapshot != nullptr ? &io_snapshot->snapshot : nullptr);
        // The status is OK whenever the wait has run, whatever it saw. What happened is told only
        // by these bits, so a caller that passes null for out_events learns nothing about it.
        if (out_events != nullptr) *out_events = events;
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpEditorFired(NdtpEditor* in_editor, NdtpControlName* out_names, uint32_t in_room, uint32_t* out_count,
                         NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    if (out_names == nullptr && in_room != 0) return bad_argument(out_status, "no room for the names given");
    const std::vector<std::string>& fired = in_editor->editor.fired();
    // Entries past the last name are left as the caller had them, so reading must stop at
    // out_count: with 2 names and room for 8, entries 2 to 7 are not written. With more names than
    // room, out_count is the larger number.
    for (uint32_t i = 0; i < in_room && i < fired.size(); ++i) copy_cut(out_names[i].name, sizeof out_names[i].name, fired[i]);
    if (out_count != nullptr) *out_count = static_cast<uint32_t>(fired.size());
    return give(out_status, NDTP_STATUS_OK);
}

uint32_t ndtpEditorInterrupt(NdtpEditor* in_editor, NdtpStatus* out_status) {
    if (!is_object(in_editor, kEditorTag)) return bad_argument(out_status, "not an editor");
    in_editor->editor.interrupt();
    // OK says only that the request was passed on, not whether a wait was under way.
    return give(out_status, NDTP_STATUS_OK);
}

// ---- Publisher ----

uint32_t ndtpPublisherOpen(const char* in_name, uint32_t in_capacity, const NdtpControlRecord* in_descriptions,
                           uint32_t in_num, const NdtpControlMeta* in_meta, NdtpPublisher** out_publisher,
                           NdtpStatus* out_status) {
    if (out_publisher == nullptr) return bad_argument(out_status, "no place for the publisher given");
    *out_publisher = nullptr;
    if (in_name == nullptr) return bad_argument(out_status, "no channel name given");
    if (in_descriptions == nullptr && in_num != 0) return bad_argument(out_status, "no descriptions given");
    // Refused before the channel is looked up or opened. The status is a capacity mismatch and not
    // a bad argument, the same code as for too many controls.
    if (in_capacity > NDTP_MAX_CAPACITY) {
        return give(out_status, NDTP_STATUS_CAPACITY_MISMATCH,
                    "capacity " + std::to_string(in_capacity) + " is more than " + std::to_string(NDTP_MAX_CAPACITY));
    }
    return guarded(out_status, [&] {
        uint32_t capacity = in_capacity;
        if (capacity == 0) {
            // The capacity of segments that an editor or an earlier publisher still holds.
            uint32_t lowest = 0;
            // A channel can have segments made with different capacities. The larger one is taken:
            // with 64 and 128 found, the publisher opens with 128. If channel_capacity finds
            // nothing, the default applies.
            uint32_t highest = 0;
            capacity = channel_capacity(in_name, &lowest, &highest) ? highest : NDTP_DEFAULT_CAPACITY;
        }
        std::unique_ptr<NdtpPublisher> publisher(new NdtpPublisher);
        // Must be set before publish runs, which takes the channel's name from here for its
        // messages, for publisher_present and for the description file.
        publisher->name = in_name;
        const ChannelStatus status = open_publisher(in_name, capacity, &publisher->channel);
        if (!status.ok()) return give(out_status, status);
        // Comes after open_publisher because publish measures the list against the capacity of the
        // open channel. It has already filled out_status, so its code is only passed on.
        const uint32_t code = publish(*publisher, in_descriptions, in_num, in_meta, out_status);
        // Opening and publishing succeed or fail together for the caller: on any other code the
        // unique_ptr destroys the publisher, its channel included, and the caller keeps the null
        // from the start.
        if (code != NDTP_STATUS_OK) return code;
        *out_publisher = publisher.release();
        return code;
    });
}

uint32_t ndtpPublisherPublish(NdtpPublisher* in_publisher, const NdtpControlRecord* in_descriptions, uint32_t in_num,
                              const NdtpControlMeta* in_meta, NdtpStatus* out_status) {
    if (!is_object(in_publisher, kPublisherTag)) return bad_argument(out_status, "not a publisher");
    if (in_descriptions == nullptr && in_num != 0) return bad_argument(out_status, "no descriptions given");
    // Gives the open publisher a new list. A refusal leaves the object usable, so the caller can
    // correct the list and call again without reopening the channel.
    return guarded(out_status, [&] { return publish(*in_publisher, in_descriptions, in_num, in_meta, out_status); });
}

uint32_t ndtpPublisherPoll(NdtpPublisher* in_publisher, NdtpControlRecord* out_values, uint32_t in_room,
                           uint32_t* out_count, uint32_t* out_changed, NdtpStatus* out_status) {
    if (!is_object(in_publisher, kPublisherTag)) return bad_argument(out_status, "not a publisher");
    if (out_values == nullptr && in_room != 0) return bad_argument(out_status, "no room for the values given");
    return guarded(out_status, [&] {
        std::vector<CtrlPlus> values;
        const bool changed = in_publisher->channel.check_controls(values);
        if (out_changed != nullptr) *out_changed = changed ? 1 : 0;
        // Without a change the caller's records are not touched, so a caller that polls into the
        // same array keeps the values it got last time.
        if (changed) {
            for (uint32_t i = 0; i < in_room && i < values.size(); ++i) record_of(values[i], &out_values[i]);
        }
        // A count of 0 goes with "not changed" and does not mean that the channel has no values.
        // After a change it is the full number, which may be more than in_room; only the first
        // in_room were copied then.
        if (out_count != nullptr) *out_count = changed ? static_cast<uint32_t>(values.size()) : 0;
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpPublisherResume(NdtpPublisher* in_publisher, NdtpControlRecord* out_values, uint32_t in_room,
                             uint32_t* out_count, NdtpStatus* out_status) {
    if (!is_object(in_publisher, kPublisherTag)) return bad_argument(out_status, "not a publisher");
    if (out_values == nullptr && in_room != 0) return bad_argument(out_status, "no room for the values given");
    return guarded(out_status, [&] {
        std::vector<CtrlPlus> values;
        // Unlike the poll, this has no "not changed" outcome: it delivers the values or fails. On
        // failure neither the records nor out_count are written.
        if (!in_publisher->channel.resume_controls(values)) {
            return give(out_status, NDTP_STATUS_LOCK_FAILED,
                        "cannot resume the values of channel '" + in_publisher->name +
                            "': its setter segment stayed locked or was left half written");
        }
        for (uint32_t i = 0; i < in_room && i < values.size(); ++i) record_of(values[i], &out_values[i]);
        if (out_count != nullptr) *out_count = static_cast<uint32_t>(values.size());
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpPublisherReport(NdtpPublisher* in_publisher, const NdtpControlRecord* in_values, uint32_t in_num,
                             NdtpStatus* out_status) {
    if (!is_object(in_publisher, kPublisherTag)) return bad_argument(out_status, "not a publisher");
    if (in_values == nullptr && in_num != 0) return bad_argument(out_status, "no values given");
    return guarded(out_status, [&] {
        const std::string& name = in_publisher->name;
        // Each value is checked against what was published, so that the refusal names it.
        std::vector<CtrlPlusInfo> published;
        // The published list is read back from the channel rather than kept in the publisher, so
        // the check follows the latest publish.
        if (!in_publisher->channel.find_getter(published)) {
            return give(out_status, NDTP_STATUS_LOCK_FAILED,
                        "cannot report on channel '" + name + "': its getter segment stayed locked");
        }
        std::vector<CtrlPlus> values;
        for (uint32_t i = 0; i < in_num; ++i) {
            // The vector may move its entries as it grows, so the reference below is taken anew in
            // each round and must not be kept beyond it.
            values.push_back(value_of(in_values[i]));
            const CtrlPlus& value = values.back();
            const auto found = std::find_if(published.begin(), published.end(),
                                            [&](const CtrlPlusInfo& in_entry) { return in_entry.name == value.name; });
            // Any refusal in this loop returns before report_controls, so a single wrong name or
            // kind means that none of the values is reported, not even those already checked.
            if (found == published.end()) {
                return give(out_status, NDTP_STATUS_UNKNOWN_CONTROL,
                            "channel '" + name + "' publishes no control '" + value.name + "'", value.name);
            }
            // The kind codes must be equal; a value of a similar kind is not converted.
            if (found->type != value.type) {
                return give(out_status, NDTP_STATUS_WRONG_KIND,
                            "control '" + value.name + "' of channel '" + name + "' is of another kind", value.name);
            }
        }
        if (!in_publisher->channel.report_controls(values)) {
            return give(out_status, NDTP_STATUS_SYSTEM,
                        "cannot report on channel '" + name + "': its reported segment cannot be made or locked");
        }
        return give(out_status, NDTP_STATUS_OK);
    });
}

uint32_t ndtpPublisherSetReadOnly(NdtpPublisher* in_publisher, const char* in_control, uint32_t in_read_only,
                                  NdtpStatus* out_status) {
    if (!is_object(in_publisher, kPublisherTag)) return bad_argument(out_status, "not a publisher");
    if (in_control == nullptr) return bad_argument(out_status, "no control name given");
    return guarded(out_status, [&] {
        // A false result is always told as an unknown control, with the name in the status's
        // control field. Any in_read_only other than 0 sets the mark, and 0 takes it away.
        if (!in_publisher->channel.set_read_only(in_control, in_read_only != 0)) {
            return give(out_status, NDTP_STATUS_UNKNOWN_CONTROL,
                        "channel '" + in_publisher->name + "' publishes no control '" + in_control + "'",
                        in_control);
        }
        return give(out_status, NDTP_STATUS_OK);
    });
}

// Destroys the channel with the object. As with the other closing calls, null or an object of
// another type is ignored without a word, since there is no status to report it in, and no other
// thread may still be using the publisher.
void ndtpPublisherClose(NdtpPublisher* in_publisher) {
    if (!is_object(in_publisher, kPublisherTag)) return;
    in_publisher->tag = 0;
    delete in_publisher;
}

}  // extern "C"

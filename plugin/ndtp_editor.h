/* NativeDialtrovePlugin since 0.3: the editor's and the publisher's calls as plain C, with the
 * reason of every failure.
 *
 * ndtp.h's fourteen functions move raw records by handle and tell failure as 0; the calls here
 * work on objects the library hands out (opaque pointers: NdtpEditor, NdtpPublisher,
 * NdtpSnapshot) and fill an NdtpStatus that the caller owns: a stable code, the control
 * concerned, and one line naming the real cause. They are the library's own editor
 * (ChannelEditor, docs/editor-api.md) and publisher, so a program on them finds, joins, reads and
 * refuses exactly as the dialtrove tool does. The value rules of the control kinds (names,
 * ranges, values as text) are here too, so that no caller needs a copy of them.
 *
 * Every function returns its status code (NDTP_STATUS_OK, 0, on success) and also writes it to
 * *out_status when out_status is not null. Nothing here needs ndtpInitLib, and nothing here
 * touches the handles of ndtp.h. One object is used by one thread at a time; different objects
 * may be used on different threads. Strings are UTF-8 and NUL-terminated; structs are plain
 * fixed-size C structs. Compiles as C11 or later and C++11 or later. docs/hosts.md describes
 * each call. */
#ifndef NDTP_EDITOR_H
#define NDTP_EDITOR_H

#include "ndtp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status -------------------------------------------------------------------------------- */
/* The codes of a status. 0 to 16 are the editor library's ChannelError numbers. */
#define NDTP_STATUS_OK 0u                 /* it worked */
#define NDTP_STATUS_BAD_NAME 1u           /* empty channel name, a control character, '/', '\', ':' or ".." */
#define NDTP_STATUS_NAME_TOO_LONG 2u      /* channel name longer than NDTP_MAX_CHANNEL_NAME bytes */
#define NDTP_STATUS_NO_CHANNEL 3u         /* nothing is published under the name */
#define NDTP_STATUS_BUSY 4u               /* another publisher (in any process, this one too) holds the channel */
#define NDTP_STATUS_CAPACITY_MISMATCH 5u  /* segments made with another capacity, or more controls than it */
#define NDTP_STATUS_NAMESPACE_LOCKED 6u   /* an object is kept for removal by a process that does not finish */
#define NDTP_STATUS_FOREIGN_OBJECT 7u     /* an object belongs to another user or is open to others */
#define NDTP_STATUS_DAMAGED 8u            /* an object too small, unreadable, or values left half written */
#define NDTP_STATUS_NO_ROOM 9u            /* out of memory, shared-memory space or descriptors */
#define NDTP_STATUS_UNKNOWN_CONTROL 10u   /* a change names a control that is not published */
#define NDTP_STATUS_WRONG_KIND 11u        /* a change gives a control of another kind than published */
#define NDTP_STATUS_LOCK_FAILED 12u       /* a segment's lock was not had in time; try again */
#define NDTP_STATUS_NO_READER 13u         /* kept for its number: a change without a publisher is STORED */
#define NDTP_STATUS_READ_ONLY 14u         /* a change of a control that the publisher marked read-only */
#define NDTP_STATUS_SYSTEM 15u            /* anything else: the text names the system call and its error */
#define NDTP_STATUS_STORED 16u            /* stored; no program is running on the channel to take it */
/* The value rules' codes (dialtrove_values.h's ValueError numbers). */
#define NDTP_STATUS_BAD_VALUE 64u         /* not a value of the control's kind */
#define NDTP_STATUS_OUT_OF_RANGE 65u      /* outside the description's range */
#define NDTP_STATUS_TOO_LONG 66u          /* a control name over 15 bytes or a text over 235 bytes */
#define NDTP_STATUS_UNKNOWN_KIND 67u      /* a kind code or kind name the library does not know */
/* This interface's own: a null pointer where an object or array is needed, or an object that
 * this library did not hand out. */
#define NDTP_STATUS_BAD_ARGUMENT 128u

#define NDTP_STATUS_TEXT_SIZE 492u
typedef struct NdtpStatus {
    uint32_t code;                      /* NDTP_STATUS_... */
    char control[16];                   /* the control the status concerns, or "" */
    char text[NDTP_STATUS_TEXT_SIZE];   /* one line without a line end, "" when ok; cut to fit */
} NdtpStatus;

/* A stable lower-case word for a code: "ok", "bad-name", "name-too-long", "no-channel", "busy",
 * "capacity-mismatch", "namespace-locked", "foreign-object", "damaged", "no-room",
 * "unknown-control", "wrong-kind", "lock-failed", "no-reader", "read-only", "system", "stored",
 * "bad-value", "out-of-range", "too-long", "unknown-kind", "bad-argument"; "unknown" otherwise.
 * The text is static. */
NDTP_API const char* ndtpStatusWord(uint32_t code);

/* ---- Log ----------------------------------------------------------------------------------- */
/* Receives each of the library's log lines (as the fourteen exports and these calls write
 * them), NUL-terminated, without a line end, beginning with a level word such as "[Error]".
 * in_user is the pointer given with the callback. It may be called on any thread that calls
 * into the library. */
typedef void (*NdtpLogCallback)(const char* in_line, void* in_user);
/* Installs the callback for the whole process; null restores the default, which writes each
 * line unchanged to standard output. Always NDTP_STATUS_OK. */
NDTP_API uint32_t ndtpSetLogCallback(NdtpLogCallback in_callback, void* in_user, NdtpStatus* out_status);

/* ---- Limits ---------------------------------------------------------------------------------- */
#define NDTP_MAX_CHANNEL_NAME 66u    /* bytes of a channel name (the doorbell's path bounds it) */
#define NDTP_MAX_CONTROL_NAME 15u    /* bytes of a control name */
#define NDTP_MAX_TEXT 235u           /* bytes of a Text control's text */
#define NDTP_DEFAULT_CAPACITY 64u    /* the capacity a publisher takes when it gives 0 */
#define NDTP_MAX_CAPACITY 1048576u   /* the largest capacity a publisher takes */
#define NDTP_EXACT_INT_LIMIT 16777216 /* an Int's value travels as a float: exact up to +/- 2^24 */

/* Checks a channel name as every call here does: NDTP_STATUS_BAD_NAME or
 * NDTP_STATUS_NAME_TOO_LONG. */
NDTP_API uint32_t ndtpCheckChannelName(const char* in_name, NdtpStatus* out_status);

/* ---- Kinds and values ------------------------------------------------------------------------ */
/* What the library knows of a kind (ndtp.h's NDTP_TYPE_...). */
typedef struct NdtpKindInfo {
    uint32_t type;          /* NDTP_TYPE_... */
    char name[16];          /* as the description file spells it: "bool", "float", "vec3f", ... */
    uint32_t components;    /* numbers in the value slot: 1 for scalars, 2 to 4 for vectors and
                               Colorf, 4 bytes for Color, 0 for Text */
    uint32_t has_range;     /* 1 when a description of this kind can limit its values (Float, Int,
                               the vectors and colours); Bool, Event and Text never do */
    uint32_t is_vector;     /* Vec2f, Vec3f, Vec4f, Colorf: components are floats */
    uint32_t is_flag;       /* Bool, Event */
} NdtpKindInfo;

/* The kind in_type: NDTP_STATUS_UNKNOWN_KIND for a code the library does not know. */
NDTP_API uint32_t ndtpKindInfo(uint32_t in_type, NdtpKindInfo* out_info, NdtpStatus* out_status);
/* The kind named in_name ("float", ...): NDTP_STATUS_UNKNOWN_KIND, whose text lists the names. */
NDTP_API uint32_t ndtpKindFromName(const char* in_name, uint32_t* out_type, NdtpStatus* out_status);
/* 1 when the description in_description limits its values (its kind can, and min or max is set
 * in the bytes the kind uses), else 0. The one rule that every front end shows. */
NDTP_API uint32_t ndtpHasRange(const NdtpControlRecord* in_description);

/* A value as a person types and reads it, into out_text (room for in_size bytes, always
 * terminated; NDTP_STATUS_TOO_LONG when it does not fit): true/false, a number as the shortest
 * text that reads back as the same float, a text with control characters escaped, "x,y[,z[,w]]",
 * "#RRGGBBAA" for Color, "r,g,b,a" for Colorf. in_value is a value record or a description
 * (its default). */
NDTP_API uint32_t ndtpFormatValue(const NdtpControlRecord* in_value, char* out_text, uint32_t in_size,
                                  NdtpStatus* out_status);
/* Reads in_text as a value of in_description's kind into *out_value (named and typed as the
 * description): NDTP_STATUS_BAD_VALUE, NDTP_STATUS_TOO_LONG (a text over 235 bytes). The range
 * is not checked here. */
NDTP_API uint32_t ndtpParseValue(const NdtpControlRecord* in_description, const char* in_text,
                                 NdtpControlRecord* out_value, NdtpStatus* out_status);
/* Checks *io_value against in_description's range: NDTP_STATUS_OUT_OF_RANGE (the text names the
 * range), or with in_clamp not 0 the value is clamped into it and *out_clamped (may be null) is
 * set to 1. */
NDTP_API uint32_t ndtpCheckRange(const NdtpControlRecord* in_description, NdtpControlRecord* io_value,
                                 uint32_t in_clamp, uint32_t* out_clamped, NdtpStatus* out_status);
/* The value as JSON text into out_text: a number, true/false, a string, or an array (Color as four
 * integers 0 to 255). */
NDTP_API uint32_t ndtpValueToJson(const NdtpControlRecord* in_value, char* out_text, uint32_t in_size,
                                  NdtpStatus* out_status);
/* Reads the JSON text in_json as a value of in_description's kind: NDTP_STATUS_BAD_VALUE,
 * NDTP_STATUS_TOO_LONG. */
NDTP_API uint32_t ndtpValueFromJson(const NdtpControlRecord* in_description, const char* in_json,
                                    NdtpControlRecord* out_value, NdtpStatus* out_status);

/* ---- Finding channels ------------------------------------------------------------------------- */
typedef struct NdtpChannelInfo {
    char name[80];           /* the channel name, at most NDTP_MAX_CHANNEL_NAME bytes */
    uint32_t live;           /* 1: a publisher holds the channel now */
    uint32_t described;      /* 1: a description file is registered */
    uint32_t capacity_min;   /* the capacity its segments were made with: exact on Linux */
    uint32_t capacity_max;   /* (min == max), a range on Windows; both 0 when they are gone */
    uint32_t published;      /* controls published (0: none) */
    uint32_t values_set;     /* 1: values have been set */
} NdtpChannelInfo;

/* This user's described channels, in name order: those whose publisher is there, and with
 * in_include_gone not 0 those whose publisher is gone too. Fills at most in_room entries of
 * out_channels (may be null when in_room is 0); *out_count gets how many there are, which may
 * be more than in_room (call again with more room). */
NDTP_API uint32_t ndtpListChannels(uint32_t in_include_gone, NdtpChannelInfo* out_channels, uint32_t in_room,
                                   uint32_t* out_count, NdtpStatus* out_status);
/* *out_present gets 1 when a publisher holds the channel in_name now, else 0. Rings nothing. */
NDTP_API uint32_t ndtpPublisherPresent(const char* in_name, uint32_t* out_present, NdtpStatus* out_status);

/* ---- Snapshot ---------------------------------------------------------------------------------- */
/* One consistent reading of a channel, made and refilled by ndtpEditorRead and ndtpEditorWait.
 * Pointers it gives stay valid until it is refilled or destroyed. */
typedef struct NdtpSnapshot NdtpSnapshot;

NDTP_API uint32_t ndtpSnapshotCreate(NdtpSnapshot** out_snapshot, NdtpStatus* out_status);
NDTP_API void ndtpSnapshotDestroy(NdtpSnapshot* in_snapshot); /* harmless on null */

typedef struct NdtpSnapshotInfo {
    uint32_t count;              /* controls published; index 0 to count - 1 below */
    uint32_t publisher_present;  /* 1: a publisher holds the channel */
    uint32_t values_set;         /* 1: values have been set (else every value is its default) */
    uint32_t reserved;
} NdtpSnapshotInfo;
NDTP_API uint32_t ndtpSnapshotInfo(const NdtpSnapshot* in_snapshot, NdtpSnapshotInfo* out_info,
                                   NdtpStatus* out_status);

typedef struct NdtpControlState {
    NdtpControlRecord description;  /* name, kind, default, min, max as published */
    NdtpControlRecord value;        /* the value set, or the default */
    NdtpControlRecord reported;     /* what the publisher's program reports it uses (when is_reported) */
    uint32_t is_reported;           /* 1: reported holds a report; 0: it holds the default */
    uint32_t read_only;             /* 1: the publisher marked it read-only (editors never set it) */
    uint32_t has_range;             /* ndtpHasRange of the description */
    float step;                     /* the metadata's keyboard step; 0 when none */
    uint32_t option_count;          /* named values of an Int control (ndtpSnapshotOption) */
    uint32_t reserved[3];
} NdtpControlState;
/* Control in_index of the snapshot: NDTP_STATUS_BAD_ARGUMENT beyond the count. */
NDTP_API uint32_t ndtpSnapshotControl(const NdtpSnapshot* in_snapshot, uint32_t in_index, NdtpControlState* out_state,
                                      NdtpStatus* out_status);

/* Which text of a control's metadata (from its description file) ndtpSnapshotMeta gives. */
#define NDTP_META_LABEL 0u        /* display text of any length; "" means the name */
#define NDTP_META_GROUP 1u        /* a folder path such as "camera/lens"; "" is the top */
#define NDTP_META_UNIT 2u         /* shown after the value, such as "dB" */
#define NDTP_META_DESCRIPTION 3u  /* one line, shown as a tooltip */
/* The metadata text in_which of control in_index, "" when it has none; null for an index or
 * in_which out of range. Valid while the snapshot is not refilled. */
NDTP_API const char* ndtpSnapshotMeta(const NdtpSnapshot* in_snapshot, uint32_t in_index, uint32_t in_which);
/* Named value in_option of control in_index: its name (valid as above), and its number in
 * *out_value (may be null); null when out of range. */
NDTP_API const char* ndtpSnapshotOption(const NdtpSnapshot* in_snapshot, uint32_t in_index, uint32_t in_option,
                                        int32_t* out_value);

/* ---- Editor ------------------------------------------------------------------------------------- */
typedef struct NdtpEditor NdtpEditor;

/* Joins the published channel in_name as an editor without making any of its objects (a channel
 * that nothing published is NDTP_STATUS_NO_CHANNEL, and stays absent). in_capacity 0 takes the
 * capacity the channel was made with; any other value must match it (NDTP_STATUS_CAPACITY_MISMATCH).
 * *out_editor gets the editor, or null on failure. */
NDTP_API uint32_t ndtpEditorOpen(const char* in_name, uint32_t in_capacity, NdtpEditor** out_editor,
                                 NdtpStatus* out_status);
/* Lets go of the channel and frees the editor; harmless on null. */
NDTP_API void ndtpEditorClose(NdtpEditor* in_editor);
/* The capacity the editor joined with. */
NDTP_API uint32_t ndtpEditorCapacity(const NdtpEditor* in_editor, uint32_t* out_capacity, NdtpStatus* out_status);

/* Reads descriptions (with their metadata), values set, reported values, read-only marks and
 * whether the publisher is there, as one consistent snapshot, into io_snapshot. */
NDTP_API uint32_t ndtpEditorRead(NdtpEditor* in_editor, NdtpSnapshot* io_snapshot, NdtpStatus* out_status);

/* Changes only the controls named in in_changes (each record a name, its kind and the value or
 * text), in one hold of the setter's lock, and rings the publisher. Nothing is written when one
 * of them is refused. out_each (may be null) gets one code per record: NDTP_STATUS_OK, or
 * NDTP_STATUS_UNKNOWN_CONTROL, NDTP_STATUS_WRONG_KIND, NDTP_STATUS_READ_ONLY for each record so
 * refused; when the channel itself refuses, every record gets that code. The result names the
 * first refused control in out_status->control. The channel's own
 * reasons: NDTP_STATUS_NO_CHANNEL, NDTP_STATUS_LOCK_FAILED, NDTP_STATUS_DAMAGED, or
 * NDTP_STATUS_STORED (the values are written, but no program runs on the channel to take them;
 * not a failure to write). */
NDTP_API uint32_t ndtpEditorUpdate(NdtpEditor* in_editor, const NdtpControlRecord* in_changes, uint32_t in_num,
                                   uint32_t* out_each, NdtpStatus* out_status);

/* The events that ndtpEditorWait reports, as bits. */
#define NDTP_EVENT_VALUES_CHANGED 1u        /* values set by another editor changed, or a trigger was taken */
#define NDTP_EVENT_PUBLISHER_GONE 2u        /* the publisher let go of the channel */
#define NDTP_EVENT_PUBLISHER_BACK 4u        /* a publisher holds the channel again */
#define NDTP_EVENT_DESCRIPTIONS_CHANGED 8u  /* the descriptions were published again, and differ */
#define NDTP_EVENT_REPORTED_CHANGED 16u     /* the values the publisher reports changed */
#define NDTP_EVENT_EVENT_FIRED 32u          /* another editor fired event controls (ndtpEditorFired) */

/* Blocks at most in_timeout_ms until something changes; *out_events gets the NDTP_EVENT_ bits
 * seen (0 on time-out or interrupt, which is NDTP_STATUS_OK). io_snapshot (may be null) gets the snapshot
 * after the wait, also on time-out. This editor's own changes are not reported. */
NDTP_API uint32_t ndtpEditorWait(NdtpEditor* in_editor, uint32_t in_timeout_ms, NdtpSnapshot* io_snapshot,
                                 uint32_t* out_events, NdtpStatus* out_status);

/* Makes a wait in progress on another thread (or, when none is, the next one) return promptly
 * with the events seen so far: for a program that waits on a thread of its own and must stop.
 * The one call that may be made on an editor from another thread while it is used. */
NDTP_API uint32_t ndtpEditorInterrupt(NdtpEditor* in_editor, NdtpStatus* out_status);

/* A control's name, in the fixed-size form the list below uses. */
typedef struct NdtpControlName {
    char name[16];
} NdtpControlName;
/* The event controls that others fired up to the last ndtpEditorWait that reported
 * NDTP_EVENT_EVENT_FIRED, one entry per fire, in order (a name twice for two fires); none after a
 * wait without it. Fills at most in_room entries; *out_count gets how many there are. */
NDTP_API uint32_t ndtpEditorFired(NdtpEditor* in_editor, NdtpControlName* out_names, uint32_t in_room,
                                  uint32_t* out_count, NdtpStatus* out_status);

/* ---- Publisher ----------------------------------------------------------------------------------- */
typedef struct NdtpPublisher NdtpPublisher;

/* What a channel's description file says of a control beyond its record. Every pointer may be
 * null (none). */
typedef struct NdtpControlMeta {
    const char* label;
    const char* group;
    const char* unit;
    const char* description;
    float step;                       /* 0: none */
    uint32_t read_only;               /* 1: the program reports it; editors do not set it */
    uint32_t option_count;            /* named values of an Int control */
    const char* const* option_names;  /* option_count names ... */
    const int32_t* option_values;     /* ... and their numbers */
} NdtpControlMeta;

/* Joins the channel in_name as its publisher and publishes in_num descriptions: takes its
 * doorbell, writes the descriptions, marks read-only those whose metadata says so, and
 * registers the channel's description file (with in_meta, one entry per description, or null
 * for none), so that `dialtrove channels`, `serve` and `oscquery` find it without its name.
 * in_capacity 0 takes NDTP_DEFAULT_CAPACITY (or the capacity of segments another process keeps).
 * NDTP_STATUS_BUSY when another publisher holds the channel, in this process too;
 * NDTP_STATUS_CAPACITY_MISMATCH when its segments were made with another capacity; the system's
 * reasons otherwise. *out_publisher gets the publisher, or null on failure. */
NDTP_API uint32_t ndtpPublisherOpen(const char* in_name, uint32_t in_capacity, const NdtpControlRecord* in_descriptions,
                                    uint32_t in_num, const NdtpControlMeta* in_meta, NdtpPublisher** out_publisher,
                                    NdtpStatus* out_status);
/* Publishes new descriptions (and writes the description file again), as ndtpPublisherOpen. */
NDTP_API uint32_t ndtpPublisherPublish(NdtpPublisher* in_publisher, const NdtpControlRecord* in_descriptions,
                                       uint32_t in_num, const NdtpControlMeta* in_meta, NdtpStatus* out_status);
/* The publisher's poll: when editors set values since the last poll, *out_changed gets 1 and
 * out_values (room for in_room records) the current values, *out_count their number; else
 * *out_changed gets 0. An event control is on in the values once per fire. */
NDTP_API uint32_t ndtpPublisherPoll(NdtpPublisher* in_publisher, NdtpControlRecord* out_values, uint32_t in_room,
                                    uint32_t* out_count, uint32_t* out_changed, NdtpStatus* out_status);
/* Takes the values that earlier runs of the channel's publisher left (set for them, and not set
 * for this run since) as this run's values, on purpose: a publisher starts from its defaults
 * otherwise, and its poll never gives them. out_values (room for in_room records) gets every value
 * now set for this run, those resumed among them (an event is never resumed), *out_count their
 * number (0 when nothing was set or left). NDTP_STATUS_LOCK_FAILED when the setter's lock was not
 * had, NDTP_STATUS_DAMAGED when its block was left half written. */
NDTP_API uint32_t ndtpPublisherResume(NdtpPublisher* in_publisher, NdtpControlRecord* out_values, uint32_t in_room,
                                      uint32_t* out_count, NdtpStatus* out_status);
/* Reports the values the program uses now (any of its published controls; the others keep
 * what earlier reports said): NDTP_STATUS_UNKNOWN_CONTROL, NDTP_STATUS_WRONG_KIND name the
 * control. */
NDTP_API uint32_t ndtpPublisherReport(NdtpPublisher* in_publisher, const NdtpControlRecord* in_values, uint32_t in_num,
                                      NdtpStatus* out_status);
/* Marks the published control in_control read-only (in_read_only not 0) or settable again. */
NDTP_API uint32_t ndtpPublisherSetReadOnly(NdtpPublisher* in_publisher, const char* in_control, uint32_t in_read_only,
                                           NdtpStatus* out_status);
/* Lets go of the channel (editors see NDTP_EVENT_PUBLISHER_GONE) and frees the publisher;
 * harmless on null. The description file stays registered. */
NDTP_API void ndtpPublisherClose(NdtpPublisher* in_publisher);

#ifdef __cplusplus
}
#endif

#endif /* NDTP_EDITOR_H */

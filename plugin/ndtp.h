/* NativeDialtrovePlugin: the functions a host calls, as plain C: the ten of the first version,
 * and four since 0.2 for reported values and read-only controls.
 *
 * A host publishes its controls with ndtpCreateGetter and polls with ndtpCheckControls; an
 * editor reads the descriptions with ndtpFindGetter and pushes values with ndtpSetControls.
 * Every record is the 256-byte NdtpControlRecord below. Call all functions from one thread.
 * The header compiles as C11 or later and as C++11 or later. */
#ifndef NDTP_H
#define NDTP_H

#include <stddef.h>
#include <stdint.h>

/* NDTP_VERSION_MAJOR, NDTP_VERSION_MINOR, NDTP_VERSION_PATCH and NDTP_VERSION_STRING: the
 * version of the library these headers came with (made by the build, installed beside this
 * file). */
#include "ndtp_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------------ */
/* The five channel operations give 1 for success and 0 for failure. ndtpInitLib and
 * ndtpCreateHandle give 0 when this call did the work and 1 when it was done before. */
#define NDTP_ERROR_LIB_NOT_INITIALIZED 0xDEAD0000u /* ErrorLibNotInitialized */
#define NDTP_ERROR_HANDLE_INVALID 0xDEAD0001u      /* ErrorHandleInvalid */
#define NDTP_ERROR_ARGUMENT_INVALID 0xDEAD0002u    /* ErrorArgumentInvalid */
#define NDTP_ERROR_INIT_FAILED 0xDEAD0003u         /* ErrorInitFailed */
#define NDTP_ERROR_ALLOC_FAILED 0xDEAD0004u        /* ErrorAllocFailed */
/* ndtpCreateHandle: another channel name with the same handle (the names' hashes collide) is
 * registered already; nothing was created or registered for this name. */
#define NDTP_ERROR_HANDLE_TAKEN 0xDEAD0005u        /* ErrorHandleTaken */
/* ndtpUpdateControls: a change names a control that the publisher marked read-only; nothing was
 * written. (Since 0.2.) */
#define NDTP_ERROR_READ_ONLY 0xDEAD0006u           /* ErrorReadOnly */

/* ---- Control kinds ----------------------------------------------------------------------- */
#define NDTP_TYPE_BOOL 0u
#define NDTP_TYPE_EVENT 1u
#define NDTP_TYPE_FLOAT 10u
#define NDTP_TYPE_TEXT 100u
#define NDTP_TYPE_INT 200u
#define NDTP_TYPE_VEC2F 500u
#define NDTP_TYPE_VEC3F 510u
#define NDTP_TYPE_VEC4F 520u
#define NDTP_TYPE_COLOR 600u
#define NDTP_TYPE_COLORF 610u

/* ---- Control record ---------------------------------------------------------------------- */
/* 256 bytes, little-endian. Scalar kinds keep one float in the first 4 bytes of a slot. */
typedef struct NdtpControlRecord {
    char name[16];  /* NUL-terminated, at most 15 characters */
    uint32_t type;  /* NDTP_TYPE_... */
    union {
        char text[236]; /* Text controls: at most 235 characters, NUL-terminated */
        struct {
            uint8_t value[64]; /* the value, or in a description the default */
            uint8_t min[64];   /* descriptions only */
            uint8_t max[64];   /* descriptions only */
            uint8_t reserved[44];
        } slots;
    };
} NdtpControlRecord;

#ifdef __cplusplus
#define NDTP_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define NDTP_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
NDTP_STATIC_ASSERT(sizeof(NdtpControlRecord) == 256, "a control record is 256 bytes");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, type) == 16, "type at byte 16");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, text) == 20, "text at byte 20");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, slots.value) == 20, "value at byte 20");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, slots.min) == 84, "min at byte 84");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, slots.max) == 148, "max at byte 148");
NDTP_STATIC_ASSERT(offsetof(NdtpControlRecord, slots.reserved) == 212, "reserved from byte 212");

/* ---- Exports ----------------------------------------------------------------------------- */
/* The library itself builds with every other symbol hidden. */
#if defined(NDTP_BUILDING_PLUGIN) && defined(__GNUC__) && !defined(_WIN32)
#define NDTP_API __attribute__((visibility("default")))
#else
#define NDTP_API
#endif

/* The argument is not read. 0: initialised now; 1: it was already; NDTP_ERROR_ALLOC_FAILED. */
NDTP_API uint32_t ndtpInitLib(int32_t in_reserved);
/* Destroys every channel and the library state; harmless when not initialised. */
NDTP_API void ndtpTermLib(void);
/* Creates the channel in_name for capacity records, or finds it; the handle (a hash of the
 * name, the same in every process) goes to *out_handle when it is not null.
 * 0: created; 1: a channel of this very name existed; NDTP_ERROR_LIB_NOT_INITIALIZED,
 * NDTP_ERROR_ARGUMENT_INVALID (null name), NDTP_ERROR_INIT_FAILED, NDTP_ERROR_ALLOC_FAILED,
 * NDTP_ERROR_HANDLE_TAKEN (another name holds this handle; *out_handle is left alone). */
NDTP_API uint32_t ndtpCreateHandle(const char* in_name, uint32_t capacity, uint32_t* out_handle);
/* 0: destroyed; NDTP_ERROR_LIB_NOT_INITIALIZED, NDTP_ERROR_HANDLE_INVALID. */
NDTP_API uint32_t ndtpDestroyHandle(uint32_t handle);

/* Channel operations: 1 success, 0 failure, or NDTP_ERROR_LIB_NOT_INITIALIZED,
 * NDTP_ERROR_HANDLE_INVALID (0 or unknown), NDTP_ERROR_ARGUMENT_INVALID (null array). */
/* Controller: stores values in the setter segment and rings the doorbell. */
NDTP_API uint32_t ndtpSetControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num);
/* Publisher: publishes descriptions in the getter segment and takes the doorbell. 0, publishing
 * nothing, while another publisher (in any process) holds the doorbell; the holder may publish
 * again at any time. */
NDTP_API uint32_t ndtpCreateGetter(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num);
/* Reads the current values, rung or not. */
NDTP_API uint32_t ndtpGetControls(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
/* Publisher's poll: 1 with the values once after each burst of rings, otherwise 0. Rings taken
 * by a poll that found the setter segment locked stay pending for the next poll. */
NDTP_API uint32_t ndtpCheckControls(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
/* Controller: reads the published descriptions. */
NDTP_API uint32_t ndtpFindGetter(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);

/* ---- Since 0.2: reported values and read-only controls -------------------------------------- */
/* The values a publisher's program uses now travel the other way, in a segment that only the
 * publisher writes ("_reported", docs/hosts.md). A host that never calls these makes nothing new.
 * Same checks and results as the channel operations above. */
/* Publisher: reports the current values of any of its published controls; each call replaces the
 * values of the names given and keeps what earlier calls reported of the others. 0, reporting
 * nothing, when this handle does not hold the doorbell, a name is not published or is given with
 * another kind, or the segment cannot be made. */
NDTP_API uint32_t ndtpReportControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num);
/* Editor: the values reported so far, one record per control in the order first reported; 0 when
 * the publisher reports nothing. */
NDTP_API uint32_t ndtpGetReported(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num);
/* Publisher: marks the published control in_name read-only (in_read_only not 0: editors show it
 * and never set it) or settable again. Publishing again clears every mark. 0 when this handle does
 * not hold the doorbell or publishes no control of that name. */
NDTP_API uint32_t ndtpSetReadOnly(uint32_t handle, const char* in_name, uint32_t in_read_only);
/* Editor: changes only the controls named in the records, under the setter segment's lock, and
 * rings (as the library's update: another editor's changes to other controls stay; an event not
 * named keeps a trigger the publisher has not taken yet, and is false once taken). 1 done;
 * NDTP_ERROR_READ_ONLY when one of them is read-only; 0 when a name is not published or of
 * another kind, nothing is published, the lock was not had, or no publisher holds the doorbell
 * (the values are stored). Unlike ndtpSetControls it never writes a control that is not named. */
NDTP_API uint32_t ndtpUpdateControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num);

/* Writes the text of a result code into out_buf (cut to buf_size - 1 characters, always
 * terminated); writes nothing for a null buffer or a size of 0. Works at any time. */
NDTP_API void ndtpGetErrorString(uint32_t code, char* out_buf, uint32_t buf_size);

#ifdef __cplusplus
}
#endif

#endif /* NDTP_H */

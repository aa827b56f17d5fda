/* A host written in C: it uses nothing but ndtp.h and the shared library, publishes two
 * controls, sets values on the same channel and polls them back. Exit code 0 when every step
 * gave what a host expects. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <process.h>
#define current_pid() _getpid()
#else
#include <unistd.h>
#define current_pid() getpid()
#endif

#include "ndtp.h"

/* Failures are counted rather than ending the run, so one run reports each failing step; main
   turns a non-zero count into exit code 1. */
static int g_failures = 0;

static void expect_u32(const char* what, uint32_t got, uint32_t expected) {
    if (got == expected) return;
    printf("FAILED %s: got 0x%08X, expected 0x%08X\n", what, (unsigned)got, (unsigned)expected);
    ++g_failures;
}

/* Zeroing the whole record first keeps the name NUL-terminated, as strncpy may fill all but its
   last byte, and leaves no stray stack bytes in unset fields. */
static NdtpControlRecord make_float(const char* name, float value, float min, float max) {
    NdtpControlRecord record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, name, sizeof record.name - 1);
    record.type = NDTP_TYPE_FLOAT;
    memcpy(record.slots.value, &value, sizeof value);
    memcpy(record.slots.min, &min, sizeof min);
    memcpy(record.slots.max, &max, sizeof max);
    return record;
}

int main(void) {
    char name[64];
    uint32_t handle = 0;
    uint32_t count = 0;
    NdtpControlRecord descriptions[2];
    NdtpControlRecord values[2];
    NdtpControlRecord received[4];
    char text[64];
    float speed = 0.0f;

    /* Process id plus time keeps the channel name apart from those of other runs, whose leftover
       state would upset the exact results below. */
    snprintf(name, sizeof name, "c_host_%d_%ld", (int)current_pid(), (long)time(NULL));
    descriptions[0] = make_float("speed", 1.0f, 0.0f, 10.0f);
    descriptions[1] = make_float("gain", 0.5f, 0.0f, 1.0f);
    values[0] = make_float("speed", 7.5f, 0.0f, 0.0f);
    values[1] = make_float("gain", 0.25f, 0.0f, 0.0f);

    /* Handle 1 belongs to no channel, yet the missing initialisation must be reported first. */
    expect_u32("set before init", ndtpSetControls(1, values, 2), NDTP_ERROR_LIB_NOT_INITIALIZED);
    expect_u32("init", ndtpInitLib(0), 0);
    expect_u32("create handle", ndtpCreateHandle(name, 4, &handle), 0);
    /* The handle is registered by now, so only the null array can cause this error. */
    expect_u32("null array", ndtpCreateGetter(handle, NULL, 2), NDTP_ERROR_ARGUMENT_INVALID);
    expect_u32("publish", ndtpCreateGetter(handle, descriptions, 2), 1);
    expect_u32("find", ndtpFindGetter(handle, received, 4, &count), 1);
    expect_u32("found count", count, 2);
    /* This must precede the set, which rings the channel: 0 means no ring is waiting. */
    expect_u32("nothing rung yet", ndtpCheckControls(handle, received, 4, &count), 0);
    expect_u32("set", ndtpSetControls(handle, values, 2), 1);
    expect_u32("poll", ndtpCheckControls(handle, received, 4, &count), 1);
    expect_u32("polled count", count, 2);
    memcpy(&speed, received[0].slots.value, sizeof speed);
    /* 7.5 has an exact binary form, so an exact comparison works. */
    if (strcmp(received[0].name, "speed") != 0 || speed != 7.5f) {
        printf("FAILED polled record: %s = %f\n", received[0].name, speed);
        ++g_failures;
    }
    /* The first poll used up the ring, so the same values are not delivered twice. */
    expect_u32("second poll", ndtpCheckControls(handle, received, 4, &count), 0);
    expect_u32("destroy", ndtpDestroyHandle(handle), 0);
    expect_u32("destroyed handle", ndtpFindGetter(handle, received, 4, &count), NDTP_ERROR_HANDLE_INVALID);
    ndtpTermLib();

    /* Error texts need no initialised library, so this works after ndtpTermLib. */
    ndtpGetErrorString(NDTP_ERROR_HANDLE_INVALID, text, sizeof text);
    if (strcmp(text, "Error: Handle is invalid.") != 0) {
        printf("FAILED error text: %s\n", text);
        ++g_failures;
    }
    printf("%s\n", g_failures == 0 ? "c host: all steps passed" : "c host: failures");
    return g_failures == 0 ? 0 : 1;
}

/* A host in C that uses an installed NativeDialtrovePlugin through ndtp.h: it publishes two
 * controls on a channel of its own, sets values on it as a controller would, polls them back
 * and prints them. Exit code 0 when every step gave what it should. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <ndtp.h>

#ifdef _WIN32
#include <process.h>
#define current_pid() _getpid()
#else
#include <unistd.h>
#define current_pid() getpid()
#endif

static int g_failures = 0;

static void expect(const char* what, uint32_t got, uint32_t expected) {
    char text[64];
    if (got == expected) return;
    ndtpGetErrorString(got, text, sizeof text);
    printf("FAILED %s: got 0x%08X (%s), expected 0x%08X\n", what, (unsigned)got, text, (unsigned)expected);
    ++g_failures;
}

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

/* A Color keeps red, green, blue and alpha in the first four bytes of its slot. */
static NdtpControlRecord make_color(const char* name, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    NdtpControlRecord record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, name, sizeof record.name - 1);
    record.type = NDTP_TYPE_COLOR;
    record.slots.value[0] = r;
    record.slots.value[1] = g;
    record.slots.value[2] = b;
    record.slots.value[3] = a;
    return record;
}

int main(void) {
    char name[64];
    uint32_t handle = 0;
    uint32_t count = 0;
    uint32_t i;
    NdtpControlRecord descriptions[2];
    NdtpControlRecord values[2];
    NdtpControlRecord received[8];
    float gain = 0.0f;

    printf("ndtp.h version %s (%d.%d.%d)\n", NDTP_VERSION_STRING, NDTP_VERSION_MAJOR, NDTP_VERSION_MINOR,
           NDTP_VERSION_PATCH);
    snprintf(name, sizeof name, "consumer_%d_%ld", (int)current_pid(), (long)time(NULL));
    descriptions[0] = make_float("gain", 0.5f, 0.0f, 2.0f);
    descriptions[1] = make_color("tint", 255, 255, 255, 255);
    values[0] = make_float("gain", 0.75f, 0.0f, 0.0f);
    values[1] = make_color("tint", 0x33, 0x66, 0xFF, 0xFF);

    expect("init", ndtpInitLib(0), 0);
    expect("create handle", ndtpCreateHandle(name, 8, &handle), 0);
    /* The tuned program's side: publish the descriptions. */
    expect("publish", ndtpCreateGetter(handle, descriptions, 2), 1);
    /* The editor's side: read them and send new values. */
    expect("find", ndtpFindGetter(handle, received, 8, &count), 1);
    expect("found count", count, 2);
    expect("set", ndtpSetControls(handle, values, 2), 1);
    /* The tuned program's poll picks them up once. */
    expect("poll", ndtpCheckControls(handle, received, 8, &count), 1);
    expect("polled count", count, 2);
    for (i = 0; i < count && i < 2; ++i) {
        if (received[i].type == NDTP_TYPE_FLOAT) {
            memcpy(&gain, received[i].slots.value, sizeof gain);
            printf("  %s = %g\n", received[i].name, gain);
        } else {
            printf("  %s = #%02X%02X%02X%02X\n", received[i].name, received[i].slots.value[0],
                   received[i].slots.value[1], received[i].slots.value[2], received[i].slots.value[3]);
        }
    }
    if (count != 2 || strcmp(received[0].name, "gain") != 0 || gain != 0.75f ||
        memcmp(received[1].slots.value, values[1].slots.value, 4) != 0) {
        printf("FAILED the values polled are not the values set\n");
        ++g_failures;
    }
    expect("nothing new", ndtpCheckControls(handle, received, 8, &count), 0);
    expect("destroy", ndtpDestroyHandle(handle), 0);
    ndtpTermLib();

    printf("%s\n", g_failures == 0 ? "consumer host: all steps passed" : "consumer host: failures");
    return g_failures == 0 ? 0 : 1;
}

/* A host program in C that uses only ndtp.h and the plugin library.
 *
 *   host_example publish NAME [SECONDS]   publishes four controls on channel NAME, then polls
 *                                          for SECONDS (default 10) and prints what arrives
 *   host_example set NAME CONTROL=VALUE... reads the published controls and sets new values
 *
 * Run the first in one terminal and the second in another. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned ms) { Sleep(ms); }
#else
#include <unistd.h>
static void sleep_ms(unsigned ms) { usleep(ms * 1000u); }
#endif

#include "ndtp.h"

#define CAPACITY 16

static NdtpControlRecord make_record(const char* name, uint32_t type, float value, float min, float max) {
    NdtpControlRecord record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, name, sizeof record.name - 1);
    record.type = type;
    memcpy(record.slots.value, &value, sizeof value);
    memcpy(record.slots.min, &min, sizeof min);
    memcpy(record.slots.max, &max, sizeof max);
    return record;
}

static float first_float(const uint8_t* slot) {
    float value;
    memcpy(&value, slot, sizeof value);
    return value;
}

static void print_record(const NdtpControlRecord* record) {
    if (record->type == NDTP_TYPE_TEXT)
        printf("  %-15s text  \"%s\"\n", record->name, record->text);
    else
        printf("  %-15s type %-4u %g\n", record->name, (unsigned)record->type, first_float(record->slots.value));
}

static void report(const char* what, uint32_t code) {
    char text[64];
    ndtpGetErrorString(code, text, sizeof text);
    fprintf(stderr, "%s: result 0x%08X (%s)\n", what, (unsigned)code, code > 1 ? text : "failed");
}

static int publish(uint32_t handle, int seconds) {
    NdtpControlRecord controls[4];
    NdtpControlRecord received[CAPACITY];
    uint32_t count = 0;
    uint32_t result;
    time_t end = time(NULL) + seconds;

    controls[0] = make_record("speed", NDTP_TYPE_FLOAT, 1.0f, 0.0f, 10.0f);
    controls[1] = make_record("enabled", NDTP_TYPE_BOOL, 1.0f, 0.0f, 1.0f);
    controls[2] = make_record("lives", NDTP_TYPE_INT, 3.0f, 0.0f, 9.0f);
    controls[3] = make_record("title", NDTP_TYPE_TEXT, 0.0f, 0.0f, 0.0f);
    strncpy(controls[3].text, "Hello from a C host", sizeof controls[3].text - 1);

    result = ndtpCreateGetter(handle, controls, 4);
    if (result != 1) {
        report("ndtpCreateGetter", result);
        return 1;
    }
    printf("published 4 controls; polling for %d seconds\n", seconds);
    fflush(stdout);
    while (time(NULL) < end) {
        if (ndtpCheckControls(handle, received, CAPACITY, &count) == 1) {
            uint32_t i;
            printf("received %u values:\n", (unsigned)count);
            for (i = 0; i < count; ++i) print_record(&received[i]);
            fflush(stdout);
        }
        sleep_ms(16);
    }
    return 0;
}

static int set(uint32_t handle, int argc, char** argv) {
    NdtpControlRecord controls[CAPACITY];
    uint32_t count = 0;
    uint32_t result = ndtpFindGetter(handle, controls, CAPACITY, &count);
    uint32_t i;
    int a;
    if (result != 1) {
        report("ndtpFindGetter (is a publisher running?)", result);
        return 1;
    }
    printf("found %u controls:\n", (unsigned)count);
    for (i = 0; i < count; ++i) print_record(&controls[i]);
    /* The descriptions become the values: change the ones named on the command line. */
    for (a = 0; a < argc; ++a) {
        const char* equals = strchr(argv[a], '=');
        for (i = 0; equals != NULL && i < count; ++i) {
            if (strncmp(controls[i].name, argv[a], (size_t)(equals - argv[a])) != 0 ||
                controls[i].name[equals - argv[a]] != '\0')
                continue;
            if (controls[i].type == NDTP_TYPE_TEXT) {
                memset(controls[i].text, 0, sizeof controls[i].text);
                strncpy(controls[i].text, equals + 1, sizeof controls[i].text - 1);
            } else {
                float value = (float)atof(equals + 1);
                memcpy(controls[i].slots.value, &value, sizeof value);
            }
        }
    }
    result = ndtpSetControls(handle, controls, count);
    if (result != 1) {
        report("ndtpSetControls", result);
        return 1;
    }
    printf("set %u values\n", (unsigned)count);
    return 0;
}

int main(int argc, char** argv) {
    uint32_t handle = 0;
    uint32_t result;
    int status;
    if (argc < 3 || (strcmp(argv[1], "publish") != 0 && strcmp(argv[1], "set") != 0)) {
        fprintf(stderr, "usage: %s publish NAME [SECONDS] | set NAME CONTROL=VALUE...\n", argv[0]);
        return 2;
    }
    ndtpInitLib(0);
    result = ndtpCreateHandle(argv[2], CAPACITY, &handle);
    if (result > 1) {
        report("ndtpCreateHandle", result);
        ndtpTermLib();
        return 1;
    }
    if (strcmp(argv[1], "publish") == 0)
        status = publish(handle, argc > 3 ? atoi(argv[3]) : 10);
    else
        status = set(handle, argc - 3, argv + 3);
    ndtpDestroyHandle(handle);
    ndtpTermLib();
    return status;
}

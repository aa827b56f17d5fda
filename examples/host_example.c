/* A host program in C that uses only ndtp.h and the plugin library.
 *
 *   host_example publish NAME [SECONDS]   publishes five controls on channel NAME, then polls
 *                                          for SECONDS (default 10) and prints what arrives
 *   host_example set NAME CONTROL=VALUE... sets controls as 'dialtrove set' does
 *
 * Run the first in one terminal and the second in another. Both use capacity 64, the tool's
 * default, so that either side may be the dialtrove tool.
 *
 * 'set' keeps the values of the controls it does not name (it starts from the values already
 * set, or the published defaults), refuses an unknown name, a value that does not parse for its
 * control's kind, a value outside the published range, a text of more than 235 bytes and a
 * control named twice, and then sends nothing. Events are triggers: one is true only in the set
 * that names it. Exit codes as the tool's: 1 the channel failed, 2 usage, 3 no publisher,
 * 4 unknown control, 5 bad value, 6 out of range, 7 text too long.
 *
 * The raw exports move whole blocks, so two editors that set at the same moment may undo each
 * other's change; the library's C++ interface has update_controls for that. */
#ifndef _WIN32
/* Plain C11 declares no sleep; POSIX gives nanosleep. */
#define _POSIX_C_SOURCE 200809L
#endif
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned ms) { Sleep(ms); }
#else
static void sleep_ms(unsigned ms) {
    struct timespec pause;
    pause.tv_sec = (time_t)(ms / 1000u);
    pause.tv_nsec = (long)(ms % 1000u) * 1000000L;
    nanosleep(&pause, NULL);
}
#endif

#include "ndtp.h"

#define CAPACITY 64
#define MAX_TEXT 235

static void put_floats(uint8_t* slot, const float* values, int count) { memcpy(slot, values, sizeof(float) * (size_t)count); }

static float get_float(const uint8_t* slot, int index) {
    float value;
    memcpy(&value, slot + sizeof(float) * (size_t)index, sizeof value);
    return value;
}

static NdtpControlRecord make_record(const char* name, uint32_t type, float value, float min, float max) {
    NdtpControlRecord record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, name, sizeof record.name - 1);
    record.type = type;
    put_floats(record.slots.value, &value, 1);
    put_floats(record.slots.min, &min, 1);
    put_floats(record.slots.max, &max, 1);
    return record;
}

/* Floats a kind keeps in its slot; Color keeps four bytes instead. */
static int component_count(uint32_t type) {
    switch (type) {
        case NDTP_TYPE_VEC2F:
            return 2;
        case NDTP_TYPE_VEC3F:
            return 3;
        case NDTP_TYPE_VEC4F:
        case NDTP_TYPE_COLORF:
            return 4;
        default:
            return 1;
    }
}

static int is_vector(uint32_t type) {
    return type == NDTP_TYPE_VEC2F || type == NDTP_TYPE_VEC3F || type == NDTP_TYPE_VEC4F || type == NDTP_TYPE_COLORF;
}

/* Prints a value the way 'dialtrove get' does: flags as true/false, numbers in the fewest
 * digits that read back as the same float, colours as #RRGGBBAA, vectors as x,y,z. */
static void print_float(float value) {
    char text[32];
    int precision;
    for (precision = 1; precision <= 9; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, (double)value);
        if (strtof(text, NULL) == value) break;
    }
    fputs(text, stdout);
}

static void print_record(const NdtpControlRecord* record) {
    int i;
    printf("  %s = ", record->name);
    if (record->type == NDTP_TYPE_TEXT) {
        printf("%s", record->text);
    } else if (record->type == NDTP_TYPE_BOOL || record->type == NDTP_TYPE_EVENT) {
        printf("%s", get_float(record->slots.value, 0) > 0.0f ? "true" : "false");
    } else if (record->type == NDTP_TYPE_INT) {
        printf("%ld", (long)get_float(record->slots.value, 0));
    } else if (record->type == NDTP_TYPE_COLOR) {
        printf("#%02X%02X%02X%02X", record->slots.value[0], record->slots.value[1], record->slots.value[2],
               record->slots.value[3]);
    } else {
        for (i = 0; i < component_count(record->type); ++i) {
            if (i > 0) putchar(',');
            print_float(get_float(record->slots.value, i));
        }
    }
    putchar('\n');
}

static void report(const char* what, uint32_t code) {
    char text[64];
    ndtpGetErrorString(code, text, sizeof text);
    fprintf(stderr, "host_example: %s: result 0x%08X (%s)\n", what, (unsigned)code, code > 1 ? text : "failed");
}

static int publish(uint32_t handle, int seconds) {
    NdtpControlRecord controls[5];
    NdtpControlRecord received[CAPACITY];
    const uint8_t orange[4] = {255, 128, 0, 255};
    uint32_t count = 0;
    uint32_t result;
    time_t end = time(NULL) + seconds;

    controls[0] = make_record("speed", NDTP_TYPE_FLOAT, 1.0f, 0.0f, 10.0f);
    controls[1] = make_record("enabled", NDTP_TYPE_BOOL, 1.0f, 0.0f, 0.0f);
    controls[2] = make_record("lives", NDTP_TYPE_INT, 3.0f, 0.0f, 9.0f);
    controls[3] = make_record("title", NDTP_TYPE_TEXT, 0.0f, 0.0f, 0.0f);
    strncpy(controls[3].text, "Hello from a C host", sizeof controls[3].text - 1);
    controls[4] = make_record("tint", NDTP_TYPE_COLOR, 0.0f, 0.0f, 0.0f);
    memcpy(controls[4].slots.value, orange, sizeof orange);

    result = ndtpCreateGetter(handle, controls, 5);
    if (result != 1) {
        report("ndtpCreateGetter", result);
        return 1;
    }
    printf("published 5 controls; polling for %d seconds\n", seconds);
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

/* Reads one number that fills the whole text. */
static int parse_number(const char* text, size_t length, float* out_value) {
    char buffer[64];
    char* end = NULL;
    double value;
    if (length == 0 || length >= sizeof buffer) return 0;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    errno = 0;
    value = strtod(buffer, &end);
    if (*end != '\0' || errno == ERANGE || !(fabs(value) <= 3.4028234663852886e38)) return 0;
    *out_value = (float)value;
    return 1;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Parses text as a value of the record's kind into *io_record. 0 when it does not parse. */
static int parse_value(const char* text, NdtpControlRecord* io_record) {
    const uint32_t type = io_record->type;
    float numbers[4];
    int i;
    if (type == NDTP_TYPE_BOOL || type == NDTP_TYPE_EVENT) {
        if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0) numbers[0] = 1.0f;
        else if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0) numbers[0] = 0.0f;
        else return 0;
        put_floats(io_record->slots.value, numbers, 1);
        return 1;
    }
    if (type == NDTP_TYPE_COLOR) {
        /* #RRGGBB (opaque) or #RRGGBBAA */
        size_t length = strlen(text);
        uint8_t bytes[4] = {0, 0, 0, 255};
        if (text[0] != '#' || (length != 7 && length != 9)) return 0;
        for (i = 0; (size_t)(1 + 2 * i) < length; ++i) {
            int high = hex_digit(text[1 + 2 * i]);
            int low = hex_digit(text[2 + 2 * i]);
            if (high < 0 || low < 0) return 0;
            bytes[i] = (uint8_t)(high * 16 + low);
        }
        memcpy(io_record->slots.value, bytes, sizeof bytes);
        return 1;
    }
    if (is_vector(type) || type == NDTP_TYPE_FLOAT || type == NDTP_TYPE_INT) {
        const int count = component_count(type);
        const char* start = text;
        for (i = 0; i < count; ++i) {
            const char* comma = strchr(start, ',');
            size_t length = comma != NULL ? (size_t)(comma - start) : strlen(start);
            if ((comma != NULL) != (i + 1 < count)) return 0;
            if (!parse_number(start, length, &numbers[i])) return 0;
            if (comma != NULL) start = comma + 1;
        }
        /* Ints travel as floats, which hold every whole number up to 2^24 exactly. */
        if (type == NDTP_TYPE_INT && (numbers[0] != floorf(numbers[0]) || fabsf(numbers[0]) > 16777216.0f)) return 0;
        put_floats(io_record->slots.value, numbers, count);
        return 1;
    }
    return 0;
}

/* The published range applies when its minimum or maximum is not all zero. */
static int outside_range(const NdtpControlRecord* description, const NdtpControlRecord* value) {
    static const uint8_t zero[16] = {0};
    int i;
    if (description->type == NDTP_TYPE_TEXT || description->type == NDTP_TYPE_BOOL ||
        description->type == NDTP_TYPE_EVENT)
        return 0;
    if (description->type == NDTP_TYPE_COLOR) {
        if (memcmp(description->slots.min, zero, 4) == 0 && memcmp(description->slots.max, zero, 4) == 0) return 0;
        for (i = 0; i < 4; ++i)
            if (value->slots.value[i] < description->slots.min[i] || value->slots.value[i] > description->slots.max[i])
                return 1;
        return 0;
    }
    {
        const size_t bytes = sizeof(float) * (size_t)component_count(description->type);
        if (memcmp(description->slots.min, zero, bytes) == 0 && memcmp(description->slots.max, zero, bytes) == 0)
            return 0;
    }
    for (i = 0; i < component_count(description->type); ++i) {
        const float v = get_float(value->slots.value, i);
        if (v < get_float(description->slots.min, i) || v > get_float(description->slots.max, i)) return 1;
    }
    return 0;
}

static int find(const NdtpControlRecord* records, uint32_t count, const char* name, size_t length) {
    uint32_t i;
    for (i = 0; i < count; ++i)
        if (strlen(records[i].name) == length && strncmp(records[i].name, name, length) == 0) return (int)i;
    return -1;
}

static int set(uint32_t handle, int argc, char** argv) {
    static NdtpControlRecord descriptions[CAPACITY];
    static NdtpControlRecord current[CAPACITY];
    static NdtpControlRecord values[CAPACITY];
    int named[CAPACITY] = {0};
    uint32_t count = 0;
    uint32_t current_count = 0;
    uint32_t result = ndtpFindGetter(handle, descriptions, CAPACITY, &count);
    uint32_t i;
    int a;
    if (result != 1) {
        fprintf(stderr, "host_example: nothing is published on this channel; start its publisher first\n");
        return 3;
    }
    /* Start from the values already set (by name and kind), else the published defaults. */
    if (ndtpGetControls(handle, current, CAPACITY, &current_count) != 1) current_count = 0;
    for (i = 0; i < count; ++i) {
        const int at = find(current, current_count, descriptions[i].name, strlen(descriptions[i].name));
        values[i] = descriptions[i];
        if (at >= 0 && current[at].type == descriptions[i].type) values[i] = current[at];
        if (values[i].type != NDTP_TYPE_TEXT) {
            memset(values[i].slots.min, 0, sizeof values[i].slots.min);
            memset(values[i].slots.max, 0, sizeof values[i].slots.max);
        }
        /* Events are triggers: false unless this set names them. */
        if (values[i].type == NDTP_TYPE_EVENT) memset(values[i].slots.value, 0, sizeof(float));
    }
    for (a = 0; a < argc; ++a) {
        const char* equals = strchr(argv[a], '=');
        int at;
        if (equals == NULL || equals == argv[a]) {
            fprintf(stderr, "host_example: '%s' is not an assignment; write NAME=VALUE\n", argv[a]);
            return 2;
        }
        at = find(descriptions, count, argv[a], (size_t)(equals - argv[a]));
        if (at < 0) {
            fprintf(stderr, "host_example: no control '%.*s' on this channel; known controls:", (int)(equals - argv[a]),
                    argv[a]);
            for (i = 0; i < count; ++i) fprintf(stderr, "%s %s", i == 0 ? "" : ",", descriptions[i].name);
            fputc('\n', stderr);
            return 4;
        }
        if (named[at]) {
            fprintf(stderr, "host_example: control '%s' is named twice; give each control once\n", descriptions[at].name);
            return 2;
        }
        named[at] = 1;
        if (values[at].type == NDTP_TYPE_TEXT) {
            if (strlen(equals + 1) > MAX_TEXT) {
                fprintf(stderr, "host_example: the text for control '%s' has %u bytes, but at most %d fit\n",
                        descriptions[at].name, (unsigned)strlen(equals + 1), MAX_TEXT);
                return 7;
            }
            memset(values[at].text, 0, sizeof values[at].text);
            memcpy(values[at].text, equals + 1, strlen(equals + 1));
            continue;
        }
        if (!parse_value(equals + 1, &values[at])) {
            fprintf(stderr, "host_example: '%s' is not a valid value for control '%s' (kind %u)\n", equals + 1,
                    descriptions[at].name, (unsigned)descriptions[at].type);
            return 5;
        }
        if (outside_range(&descriptions[at], &values[at])) {
            fprintf(stderr, "host_example: value '%s' for control '%s' is outside its published range\n", equals + 1,
                    descriptions[at].name);
            return 6;
        }
    }
    result = ndtpSetControls(handle, values, count);
    if (result != 1) {
        report("ndtpSetControls", result);
        return 1;
    }
    printf("set %u values:\n", (unsigned)count);
    for (i = 0; i < count; ++i) print_record(&values[i]);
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

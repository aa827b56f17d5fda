/* A publisher and an editor written in C on ndtp_editor.h alone, linked against the shared
 * library. c_editor_test starts it in one role per process and reads what it prints, one fact
 * per line:
 *   c_editor_peer publish NAME   publishes five controls with metadata, says "ready", reports
 *                                each speed it is given, ends when "stop" is set (or after 30 s)
 *   c_editor_peer edit NAME      joins NAME, reads, updates, follows the publisher until it goes
 *   c_editor_peer fire NAME      another editor: fires the event control "jump" once
 *   c_editor_peer fresh NAME     an editor's join of an unpublished NAME, then a publisher's
 *   c_editor_peer names          channel names with control characters, everywhere refused
 *   c_editor_peer log            the log callback, then the default again
 *   c_editor_peer values         the value rules: kinds, ranges, text and JSON */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned in_ms) { Sleep(in_ms); }
#else
#include <unistd.h>
/* usleep counts microseconds, so 2 ms becomes 2000. */
static void sleep_ms(unsigned in_ms) { usleep(in_ms * 1000u); }
#endif

#include "ndtp_editor.h"

/* Zeroing the record first leaves the unused slots at 0 and keeps the name terminated, since
   strncpy copies at most one byte less than the field. The three numbers go in as float bits
   whatever in_type says, and only into the first component of each slot group. */
static NdtpControlRecord make_record(const char* in_name, uint32_t in_type, float in_value, float in_min, float in_max) {
    NdtpControlRecord record;
    memset(&record, 0, sizeof record);
    strncpy(record.name, in_name, sizeof record.name - 1);
    record.type = in_type;
    memcpy(record.slots.value, &in_value, sizeof in_value);
    memcpy(record.slots.min, &in_min, sizeof in_min);
    memcpy(record.slots.max, &in_max, sizeof in_max);
    return record;
}

/* Counterpart of make_record: reads back the first component as a float. The memcpy copies the
   bytes without depending on how the slots are declared. */
static float first_float(const NdtpControlRecord* in_record) {
    float value;
    memcpy(&value, in_record->slots.value, sizeof value);
    return value;
}

/* Prints one fact and ends its line. The flush matters because output to a pipe is normally held
   back: the test waits for "ready" and "waiting-fire" before it starts the next process, and would
   not see them while this one is still running. */
static void say(const char* in_format, ...) {
    va_list args;
    va_start(args, in_format);
    vprintf(in_format, args);
    va_end(args);
    printf("\n");
    fflush(stdout);
}

/* ---- publish ---- */

static int publish(const char* in_name) {
    NdtpControlRecord descriptions[5];
    NdtpControlMeta meta[5];
    const char* option_names[2] = {"walk", "run"};
    const int32_t option_values[2] = {0, 1};
    NdtpPublisher* publisher = NULL;
    NdtpPublisher* second = NULL;
    NdtpStatus status;
    NdtpControlRecord values[16];
    NdtpControlRecord fps;
    time_t started = time(NULL);

    /* The order matters to the other role: edit looks for speed at index 0 of its snapshot. */
    descriptions[0] = make_record("speed", NDTP_TYPE_FLOAT, 1.0f, 0.0f, 10.0f);
    descriptions[1] = make_record("fps", NDTP_TYPE_FLOAT, 0.0f, 0.0f, 0.0f);
    descriptions[2] = make_record("mode", NDTP_TYPE_INT, 0.0f, 0.0f, 1.0f);
    descriptions[3] = make_record("stop", NDTP_TYPE_BOOL, 0.0f, 0.0f, 0.0f);
    descriptions[4] = make_record("jump", NDTP_TYPE_EVENT, 0.0f, 0.0f, 0.0f);
    /* Entry i of meta belongs to entry i of descriptions. What stays zero means no metadata, so
       the editor prints an empty label and unit for fps and mode. */
    memset(meta, 0, sizeof meta);
    meta[0].label = "Speed";
    meta[0].unit = "m/s";
    meta[0].step = 0.5f;
    meta[1].read_only = 1;
    /* Names and values are parallel arrays: option 1 is "run" with value 1, which edit prints as
       "run=1". */
    meta[2].option_count = 2;
    meta[2].option_names = option_names;
    meta[2].option_values = option_values;

    if (ndtpPublisherOpen(in_name, 0, descriptions, 5, meta, &publisher, &status) != NDTP_STATUS_OK) {
        say("failed %s %s", ndtpStatusWord(status.code), status.text);
        return 1;
    }
    /* A second publisher of the same channel in the same process is refused. */
    ndtpPublisherOpen(in_name, 0, descriptions, 5, NULL, &second, &status);
    say("second %s %s", ndtpStatusWord(status.code), second == NULL ? "null" : "made");
    /* Reported before "ready" is printed, so an editor started after that line already finds fps
       marked as reported in its first read. */
    fps = make_record("fps", NDTP_TYPE_FLOAT, 60.0f, 0.0f, 0.0f);
    ndtpPublisherReport(publisher, &fps, 1, &status);
    say("ready");
    /* The time limit ends this process even if no editor ever sets "stop". time() counts whole
       seconds from before the open, so the limit is only accurate to a second. */
    while (time(NULL) - started < 30) {
        uint32_t count = 0;
        uint32_t changed = 0;
        uint32_t i;
        if (ndtpPublisherPoll(publisher, values, 16, &count, &changed, &status) != NDTP_STATUS_OK) {
            say("poll %s %s", ndtpStatusWord(status.code), status.text);
            break;
        }
        /* The values are looked at only when the poll says something changed. The second bound
           keeps the index inside values even if count is larger than the array. */
        for (i = 0; changed && i < count && i < 16; ++i) {
            /* Sends the received record back as the report. This is what ends the editor's wait
               for 7.5 after its update. */
            if (strcmp(values[i].name, "speed") == 0) ndtpPublisherReport(publisher, &values[i], 1, NULL);
            /* A flag counts as set when its first component is not zero; the editor sends 1.0.
               Closing here is what the editor then sees as the publisher going away. */
            if (strcmp(values[i].name, "stop") == 0 && first_float(&values[i]) != 0.0f) {
                ndtpPublisherClose(publisher);
                return 0;
            }
        }
        sleep_ms(2);
    }
    ndtpPublisherClose(publisher);
    /* Reached on the time limit or after a failed poll. The test expects exit code 0, which only
       the "stop" path gives. */
    return 2;
}

/* ---- edit ---- */

static int edit(const char* in_name) {
    NdtpEditor* editor = NULL;
    NdtpSnapshot* snapshot = NULL;
    NdtpStatus status;
    NdtpSnapshotInfo info;
    NdtpControlState state;
    NdtpControlRecord changes[3];
    /* The 99s are placeholders, so the words printed for each change come from what the update
       wrote. */
    uint32_t each[3] = {99, 99, 99};
    uint32_t capacity = 0;
    uint32_t events = 0;
    uint32_t i;
    int tries;

    /* Asks for a capacity of 8 on a channel opened with the default, so the refusal should leave
       editor null. The next open passes 0 and reuses the same variable. */
    ndtpEditorOpen(in_name, 8, &editor, &status);
    say("capacity8 %s %s", ndtpStatusWord(status.code), editor == NULL ? "null" : "made");
    if (ndtpEditorOpen(in_name, 0, &editor, &status) != NDTP_STATUS_OK) {
        say("failed %s %s", ndtpStatusWord(status.code), status.text);
        return 1;
    }
    ndtpEditorCapacity(editor, &capacity, NULL);
    say("open %s %u", ndtpStatusWord(status.code), (unsigned)capacity);
    /* One snapshot serves the whole role: the read and every wait below refill it, so its contents
       are those of the latest call. */
    ndtpSnapshotCreate(&snapshot, NULL);
    ndtpEditorRead(editor, snapshot, &status);
    ndtpSnapshotInfo(snapshot, &info, NULL);
    say("read %s count=%u present=%u", ndtpStatusWord(status.code), (unsigned)info.count,
        (unsigned)info.publisher_present);
    for (i = 0; i < info.count; ++i) {
        int32_t option_value = -1;
        const char* option;
        ndtpSnapshotControl(snapshot, i, &state, NULL);
        /* Asks for the second option of each control. Where there is none, the -1 set above
           remains and the line ends in "-=-1"; for mode it ends in "run=1". */
        option = ndtpSnapshotOption(snapshot, i, 1, &option_value);
        say("control %s label=%s unit=%s read_only=%u reported=%u step=%g options=%u %s=%d", state.description.name,
            ndtpSnapshotMeta(snapshot, i, NDTP_META_LABEL), ndtpSnapshotMeta(snapshot, i, NDTP_META_UNIT),
            (unsigned)state.read_only, (unsigned)state.is_reported, (double)state.step, (unsigned)state.option_count,
            option == NULL ? "-" : option, (int)option_value);
    }

    /* One acceptable change, one to a read-only control and one to a name the channel lacks.
       Because two are refused, the acceptable one is not written either, which is why speed is
       sent again on its own below. */
    changes[0] = make_record("speed", NDTP_TYPE_FLOAT, 7.5f, 0.0f, 0.0f);
    changes[1] = make_record("fps", NDTP_TYPE_FLOAT, 1.0f, 0.0f, 0.0f);
    changes[2] = make_record("nope", NDTP_TYPE_FLOAT, 1.0f, 0.0f, 0.0f);
    ndtpEditorUpdate(editor, changes, 3, each, &status);
    say("refused %s control=%s each=%s,%s,%s", ndtpStatusWord(status.code), status.control, ndtpStatusWord(each[0]),
        ndtpStatusWord(each[1]), ndtpStatusWord(each[2]));
    say("refused-text %s", status.text);
    ndtpEditorUpdate(editor, changes, 1, each, &status);
    say("update %s", ndtpStatusWord(status.code));

    /* The publisher reports the speed it was given. */
    for (tries = 0; tries < 200; ++tries) {
        ndtpEditorWait(editor, 100, snapshot, &events, &status);
        ndtpSnapshotControl(snapshot, 0, &state, NULL);
        /* Comparing floats with == works here because 7.5 has an exact binary form and the
           publisher returns the record unchanged. The value is checked too, not just the mark, so
           some other report would not end the loop. */
        if (state.is_reported && first_float(&state.reported) == 7.5f) break;
    }
    /* -1 stands for no report and cannot be mistaken for a speed, whose range is 0 to 10. */
    say("reported %g", state.is_reported ? (double)first_float(&state.reported) : -1.0);

    /* Another editor fires "jump" once the test has seen this line. */
    say("waiting-fire");
    /* The loop tests events before its first wait, so a flag left over from the previous loop
       could end it at once. The same reset comes before the wait for the publisher to go. */
    events = 0;
    for (tries = 0; tries < 200 && (events & NDTP_EVENT_EVENT_FIRED) == 0; ++tries)
        ndtpEditorWait(editor, 100, snapshot, &events, &status);
    {
        NdtpControlName fired[4];
        uint32_t count = 0;
        ndtpEditorFired(editor, fired, 4, &count, &status);
        say("fired %u %s", (unsigned)count, count > 0 ? fired[0].name : "-");
    }

    /* Sent only after the fire has been seen, because this change makes the publisher close the
       channel. */
    changes[0] = make_record("stop", NDTP_TYPE_BOOL, 1.0f, 0.0f, 0.0f);
    ndtpEditorUpdate(editor, changes, 1, NULL, &status);
    say("stop %s", ndtpStatusWord(status.code));
    events = 0;
    for (tries = 0; tries < 200 && (events & NDTP_EVENT_PUBLISHER_GONE) == 0; ++tries)
        ndtpEditorWait(editor, 100, snapshot, &events, &status);
    /* The event flag and the snapshot are two separate signs of the publisher's end; the line
       below prints both so the test can check that they agree. */
    ndtpSnapshotInfo(snapshot, &info, NULL);
    say("gone %s present=%u", (events & NDTP_EVENT_PUBLISHER_GONE) ? "yes" : "no", (unsigned)info.publisher_present);

    /* The editor is still open although the publisher has gone, so this update gets "stored"
       rather than "ok". */
    changes[0] = make_record("speed", NDTP_TYPE_FLOAT, 2.0f, 0.0f, 0.0f);
    ndtpEditorUpdate(editor, changes, 1, NULL, &status);
    say("after %s", ndtpStatusWord(status.code));

    ndtpSnapshotDestroy(snapshot);
    ndtpEditorClose(editor);
    return 0;
}

/* ---- fire ---- */

static int fire(const char* in_name) {
    NdtpEditor* editor = NULL;
    NdtpStatus status;
    /* An event is fired by an ordinary update of its control, here with the value 1. */
    NdtpControlRecord jump = make_record("jump", NDTP_TYPE_EVENT, 1.0f, 0.0f, 0.0f);
    if (ndtpEditorOpen(in_name, 0, &editor, &status) != NDTP_STATUS_OK) {
        say("failed %s %s", ndtpStatusWord(status.code), status.text);
        return 1;
    }
    ndtpEditorUpdate(editor, &jump, 1, NULL, &status);
    say("fire %s", ndtpStatusWord(status.code));
    ndtpEditorClose(editor);
    return 0;
}

/* ---- fresh ---- */

static int fresh(const char* in_name) {
    NdtpEditor* editor = NULL;
    NdtpPublisher* publisher = NULL;
    NdtpStatus status;
    NdtpControlRecord description = make_record("gain", NDTP_TYPE_FLOAT, 0.5f, 0.0f, 1.0f);
    /* Starts at a value the test does not expect, so the 0 it looks for must have been written by
       the call. */
    uint32_t present = 9;

    /* The 8 is a marker: if this failed join had created the channel, the capacity printed at the
       end could not be the publisher's default. */
    ndtpEditorOpen(in_name, 8, &editor, &status);
    say("editor %s", ndtpStatusWord(status.code));
    ndtpPublisherPresent(in_name, &present, &status);
    say("present %s %u", ndtpStatusWord(status.code), (unsigned)present);
    /* Nothing the editor tried is left: the publisher takes the default capacity. */
    ndtpPublisherOpen(in_name, 0, &description, 1, NULL, &publisher, &status);
    say("publisher %s %s", ndtpStatusWord(status.code), status.text);
    /* Joins while the publisher is still open, with 0 to take over whatever capacity the channel
       really has. */
    ndtpEditorOpen(in_name, 0, &editor, &status);
    {
        uint32_t capacity = 0;
        ndtpEditorCapacity(editor, &capacity, NULL);
        say("joined %s %u", ndtpStatusWord(status.code), (unsigned)capacity);
    }
    ndtpEditorClose(editor);
    ndtpPublisherClose(publisher);
    return 0;
}

/* ---- names ---- */

static int names(const char* in_prefix) {
    const char* const controls[3] = {"\t", "\n", "\x7f"};
    int i;
    for (i = 0; i < 3; ++i) {
        char name[64];
        NdtpStatus status;
        NdtpPublisher* publisher = NULL;
        NdtpEditor* editor = NULL;
        NdtpControlRecord description = make_record("gain", NDTP_TYPE_FLOAT, 0.5f, 0.0f, 1.0f);
        /* A prefix of up to 61 characters fits whole with the control character, the "x" and the
           terminator. A longer one is cut at the end, and the control character is lost from 63
           on. */
        snprintf(name, sizeof name, "%s%sx", in_prefix, controls[i]);
        ndtpPublisherOpen(name, 0, &description, 1, NULL, &publisher, &status);
        /* Plain printf keeps the results for one name on a single line; the say further down adds
           the last part, the line end and the flush. */
        printf("name%d publisher=%s", i, ndtpStatusWord(status.code));
        ndtpEditorOpen(name, 0, &editor, &status);
        printf(" editor=%s", ndtpStatusWord(status.code));
        ndtpCheckChannelName(name, &status);
        printf(" check=%s", ndtpStatusWord(status.code));
        /* The fourteen exports refuse it too: the doorbell's check is the same rule. */
        {
            uint32_t handle = 0;
            ndtpInitLib(0);
            say(" create=0x%08X", (unsigned)ndtpCreateHandle(name, 4, &handle));
            ndtpTermLib();
        }
        ndtpPublisherClose(publisher);
        ndtpEditorClose(editor);
    }
    return 0;
}

/* ---- values ---- */

static int values(void) {
    NdtpStatus status;
    NdtpKindInfo kind;
    NdtpControlRecord description;
    NdtpControlRecord value;
    char text[64];
    uint32_t type = 0;
    uint32_t clamped = 0;
    uint32_t kinds[3] = {NDTP_TYPE_BOOL, NDTP_TYPE_VEC3F, NDTP_TYPE_TEXT};
    int i;

    for (i = 0; i < 3; ++i) {
        ndtpKindInfo(kinds[i], &kind, &status);
        say("kind %s components=%u range=%u vector=%u flag=%u", kind.name, (unsigned)kind.components,
            (unsigned)kind.has_range, (unsigned)kind.is_vector, (unsigned)kind.is_flag);
    }
    /* 7 is not the number of a kind, so the lookup has to fail. */
    ndtpKindInfo(7, &kind, &status);
    say("kind7 %s", ndtpStatusWord(status.code));
    ndtpKindFromName("colorf", &type, &status);
    say("colorf %u", (unsigned)type);
    /* Names of kinds are matched by case: "Float" is unknown although "float" is a kind. */
    ndtpKindFromName("Float", &type, &status);
    say("Float %s", ndtpStatusWord(status.code));

    /* A flag never has a range, whatever its limits hold; a float with limits has one. */
    description = make_record("on", NDTP_TYPE_BOOL, 0.0f, 1.0f, 0.0f);
    /* The limits here are even reversed, 1 to 0, and the answer is still 0. The test compares this
       role's whole output in order, so a line added, dropped or moved must be changed there too. */
    say("bool range=%u", (unsigned)ndtpHasRange(&description));
    description = make_record("gain", NDTP_TYPE_FLOAT, 0.5f, 0.0f, 1.0f);
    say("float range=%u", (unsigned)ndtpHasRange(&description));

    /* 0.1 has no exact float form, yet both the text and the JSON must come back as "0.1", without
       extra digits. */
    ndtpParseValue(&description, "0.1", &value, &status);
    ndtpFormatValue(&value, text, sizeof text, &status);
    say("text %s", text);
    ndtpValueToJson(&value, text, sizeof text, &status);
    say("json %s", text);
    ndtpParseValue(&description, "loud", &value, &status);
    say("parse %s control=%s", ndtpStatusWord(status.code), status.control);
    /* Parsing does not look at the limits: "2" is accepted for gain, whose range is 0 to 1, and
       only the range check refuses it. */
    ndtpParseValue(&description, "2", &value, &status);
    ndtpCheckRange(&description, &value, 0, &clamped, &status);
    say("range %s %s", ndtpStatusWord(status.code), status.text);
    /* With 1 as the third argument the same value is pulled to the nearest limit in place: 2
       becomes 1 and clamped is set to 1. */
    ndtpCheckRange(&description, &value, 1, &clamped, &status);
    say("clamped %s %u %g", ndtpStatusWord(status.code), (unsigned)clamped, (double)first_float(&value));
    /* A size of 1 has room for the terminator only, so even the single digit "1" does not fit. */
    ndtpFormatValue(&value, text, 1, &status);
    say("small %s", ndtpStatusWord(status.code));

    description = make_record("tint", NDTP_TYPE_COLOR, 0.0f, 0.0f, 0.0f);
    /* Four components from 0 to 255 become two hex digits each: 255 is FF, 128 is 80, 0 is 00 and
       192 is C0. */
    ndtpValueFromJson(&description, "[255,128,0,192]", &value, &status);
    ndtpFormatValue(&value, text, sizeof text, &status);
    say("color %s", text);
    /* 256 is one more than a component can hold, and is refused rather than wrapped or clamped. */
    ndtpValueFromJson(&description, "[256,0,0,0]", &value, &status);
    say("color-json %s", ndtpStatusWord(status.code));
    return 0;
}

/* ---- log ---- */

static char g_logged[512];
static void keep_line(const char* in_line, void* in_user) {
    (void)in_user;
    /* The last byte is never written and stays 0 from static storage, so a long line is cut but
       still terminated. Each call replaces the line before it. */
    strncpy(g_logged, in_line, sizeof g_logged - 1);
}

static int logging(void) {
    char long_name[200];
    uint32_t handle = 0;
    int user = 0;
    memset(long_name, 'x', sizeof long_name - 1);
    long_name[sizeof long_name - 1] = '\0';
    ndtpInitLib(0);
    ndtpSetLogCallback(keep_line, &user, NULL);
    /* A name too long for the doorbell is refused, and logged. */
    say("create 0x%08X", (unsigned)ndtpCreateHandle(long_name, 4, &handle));
    /* The refused create above has already run keep_line by now, during the call itself. */
    say("logged %s", g_logged[0] != '\0' ? "yes" : "no");
    say("line %s", g_logged);
    ndtpSetLogCallback(NULL, NULL, NULL);
    /* The default again: the line goes to standard output as it is. */
    printf("default:");
    /* Flushed first so that "default:" comes out ahead of the library's line even if that does not
       pass through this buffer. */
    fflush(stdout);
    ndtpCreateHandle(long_name, 4, &handle);
    /* The library's line has no line end of its own; this adds it, so the test can read the line. */
    say("");
    ndtpTermLib();
    return 0;
}

/* Standard output carries the facts to the test; the library's lines go to standard error. */
static void to_stderr(const char* in_line, void* in_user) {
    (void)in_user;
    /* Adds the line end that the library's lines lack. */
    fprintf(stderr, "library: %s\n", in_line);
}

int main(int argc, char** argv) {
    /* These two roles run before to_stderr is installed: logging sets its own callback and then
       checks the default, which must be untouched until then. */
    if (argc >= 2 && strcmp(argv[1], "log") == 0) return logging();
    if (argc >= 2 && strcmp(argv[1], "values") == 0) return values();
    /* By default the library logs to standard output, where its lines would mix with the facts the
       test reads. */
    ndtpSetLogCallback(to_stderr, NULL, NULL);
    if (argc >= 3 && strcmp(argv[1], "publish") == 0) return publish(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "edit") == 0) return edit(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "fresh") == 0) return fresh(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "fire") == 0) return fire(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "names") == 0) return names(argv[2]);
    fprintf(stderr, "usage: c_editor_peer publish|edit|fire|fresh|names NAME, or log, or values\n");
    return 2;
}

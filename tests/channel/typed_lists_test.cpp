// Typed control lists: between two processes, mixed with raw records, the conversion rules,
// and lists left alone when an operation fails.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "raw_peer.h"
#include "log_lines.h"
#include "test_support.h"

// Entries compare field by field, slots byte for byte; gtest finds these through the entry types.
namespace dialtrove {

bool same_bytes(const ValueSlot& in_a, const ValueSlot& in_b) { return std::memcmp(in_a.data(), in_b.data(), kSlotSize) == 0; }

bool operator==(const Ctrl& in_a, const Ctrl& in_b) {
    return in_a.name == in_b.name && in_a.text == in_b.text && in_a.type == in_b.type && in_a.value == in_b.value;
}
bool operator==(const CtrlInfo& in_a, const CtrlInfo& in_b) {
    return in_a.name == in_b.name && in_a.text == in_b.text && in_a.type == in_b.type && in_a.value == in_b.value &&
           in_a.min == in_b.min && in_a.max == in_b.max;
}
bool operator==(const CtrlPlus& in_a, const CtrlPlus& in_b) {
    return in_a.name == in_b.name && in_a.text == in_b.text && in_a.type == in_b.type && same_bytes(in_a.value, in_b.value);
}
bool operator==(const CtrlPlusInfo& in_a, const CtrlPlusInfo& in_b) {
    return in_a.name == in_b.name && in_a.text == in_b.text && in_a.type == in_b.type &&
           same_bytes(in_a.value, in_b.value) && same_bytes(in_a.min, in_b.min) && same_bytes(in_a.max, in_b.max);
}

void print_head(const std::string& in_name, const std::string& in_text, uint32_t in_type, std::ostream* out) {
    *out << "{\"" << in_name << "\" type " << in_type << " text(" << in_text.size() << ") \"" << in_text.substr(0, 20)
         << "\"";
}
void print_slot(const char* in_label, const ValueSlot& in_slot, std::ostream* out) {
    *out << ' ' << in_label << '[';
    for (float f : in_slot) *out << f << ' ';
    *out << ']';
}
void PrintTo(const Ctrl& in_e, std::ostream* out) {
    print_head(in_e.name, in_e.text, in_e.type, out);
    *out << " value " << in_e.value << '}';
}
void PrintTo(const CtrlInfo& in_e, std::ostream* out) {
    print_head(in_e.name, in_e.text, in_e.type, out);
    *out << " value " << in_e.value << " min " << in_e.min << " max " << in_e.max << '}';
}
void PrintTo(const CtrlPlus& in_e, std::ostream* out) {
    print_head(in_e.name, in_e.text, in_e.type, out);
    print_slot("value", in_e.value, out);
    *out << '}';
}
void PrintTo(const CtrlPlusInfo& in_e, std::ostream* out) {
    print_head(in_e.name, in_e.text, in_e.type, out);
    print_slot("value", in_e.value, out);
    print_slot("min", in_e.min, out);
    print_slot("max", in_e.max, out);
    *out << '}';
}

}  // namespace dialtrove

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

constexpr uint32_t kCapacity = 8;

// Sixteen distinct floats, so that every byte of a slot is checked.
ValueSlot pattern_slot(float in_base) {
    ValueSlot slot;
    for (size_t i = 0; i < slot.size(); ++i) slot[i] = in_base + 0.125f * static_cast<float>(i + 1);
    return slot;
}

// A Color slot: four bytes of components, then the pattern.
ValueSlot colour_slot(float in_base) {
    ValueSlot slot = pattern_slot(in_base);
    const uint8_t components[4] = {200, 100, 50, 25};
    std::memcpy(slot.data(), components, sizeof components);
    return slot;
}

std::vector<CtrlInfo> sample_infos() {
    return {
        {"gain", "", CtrlType::Float, 0.5f, 0.0f, 1.0f},
        {"enabled", "", CtrlType::Bool, 1.0f, 0.0f, 1.0f},
        {"title", "Hello, tuner", CtrlType::Text, 0.0f, 0.0f, 0.0f},
        {"steps", "", CtrlType::Int, 3.0f, -10.0f, 10.0f},
        {"fire", "", CtrlType::Event, 0.0f, 0.0f, 1.0f},
    };
}

std::vector<Ctrl> sample_values() {
    return {
        {"gain", "", CtrlType::Float, 0.75f},
        {"title", "Goodbye", CtrlType::Text, 0.0f},
        {"steps", "", CtrlType::Int, -4.0f},
    };
}

std::vector<CtrlPlusInfo> sample_plus_infos() {
    return {
        {"offset", "", CtrlType::Vec2f, pattern_slot(1.0f), pattern_slot(-50.0f), pattern_slot(50.0f)},
        {"position", "", CtrlType::Vec3f, pattern_slot(2.0f), pattern_slot(-60.0f), pattern_slot(60.0f)},
        {"plane", "", CtrlType::Vec4f, pattern_slot(3.0f), pattern_slot(-70.0f), pattern_slot(70.0f)},
        {"tint", "", CtrlType::Color, colour_slot(4.0f), colour_slot(0.0f), colour_slot(9.0f)},
        {"glow", "", CtrlType::Colorf, pattern_slot(5.0f), pattern_slot(0.0f), pattern_slot(1.0f)},
        {"label", "vectors", CtrlType::Text, {}, {}, {}},
    };
}

std::vector<CtrlPlus> sample_plus_values() {
    return {
        {"plane", "", CtrlType::Vec4f, pattern_slot(13.0f)},
        {"tint", "", CtrlType::Color, colour_slot(14.0f)},
        {"label", "moved", CtrlType::Text, {}},
        {"glow", "", CtrlType::Colorf, pattern_slot(15.0f)},
    };
}

// Child: publishes the sample descriptions of one kind, then on "poll" reports what its typed
// check_controls received twice ("match silent" when the first poll got the sample values
// and the second nothing).
template <class Info, class Value>
int publish_and_poll(const std::string& in_name, const std::vector<Info>& in_descriptions,
                     const std::vector<Value>& in_expected) {
    Dialtrove channel;
    if (channel.init(in_name, kCapacity) != 0) return 1;
    if (!channel.create_getter(in_descriptions)) return 2;
    tell_parent("published");
    if (wait_for_parent() != "poll") return 3;
    std::vector<Value> received;
    const bool first = channel.check_controls(received);
    const bool second = channel.check_controls(received);
    std::string report = !first ? "silent" : received == in_expected ? "match" : "mismatch";
    report += second ? " knocked" : " silent";
    tell_parent(report);
    wait_for_parent();
    return 0;
}

DIALTROVE_CHILD_ROLE(typed_publisher) {
    if (args.at(1) == "plus") return publish_and_poll(args.at(0), sample_plus_infos(), sample_plus_values());
    return publish_and_poll(args.at(0), sample_infos(), sample_values());
}

// Child: holds the lock of a segment until the parent says "bye", or "release": then it gives
// the lock up, says "released" and waits for one more line before it ends.
DIALTROVE_CHILD_ROLE(segment_lock_holder) {
    SharedMemory segment;
    if (segment.open(args.at(0).c_str()) != 0 || segment.lock() == nullptr) return 1;
    tell_parent("held");
    const std::string command = wait_for_parent();
    segment.unlock();
    if (command == "release") {
        tell_parent("released");
        wait_for_parent();
    }
    return 0;
}

// Writes a count into a segment's header, as a faulty peer would.
void write_count(const std::string& in_segment_name, uint32_t in_count) {
    SharedMemory segment;
    ASSERT_EQ(segment.open(in_segment_name.c_str()), 0);
    uint8_t* bytes = segment.lock();
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes + kCountOffset, &in_count, sizeof in_count);
    segment.unlock();
}

ControlRecord record_filled_with(uint8_t in_byte) {
    ControlRecord record;
    std::memset(&record, in_byte, sizeof record);
    return record;
}

// The bytes a field must hold: the text, then zeros to the field's end.
std::string padded(const std::string& in_text, size_t in_size) { return in_text + std::string(in_size - in_text.size(), '\0'); }

std::string bytes_of(const void* in_p, size_t in_size) { return std::string(static_cast<const char*>(in_p), in_size); }

class TypedListsTest : public ::testing::Test {
protected:
    std::string name = unique_name("dt_typed");
};

template <class Info, class Value>
void run_exchange(const std::string& in_kind, const std::vector<Info>& in_descriptions, const std::vector<Value>& in_values) {
    const std::string name = unique_name("dt_typed");
    ChildProcess publisher("typed_publisher", {name, in_kind});
    ASSERT_EQ(publisher.read_line(), "published");

    Dialtrove controller;
    ASSERT_EQ(controller.init(name, kCapacity), 0);
    std::vector<Info> found;
    ASSERT_TRUE(controller.find_getter(found));
    EXPECT_EQ(found, in_descriptions);
    ASSERT_TRUE(controller.set_controls(in_values));
    publisher.send_line("poll");
    EXPECT_EQ(publisher.read_line(), "match silent");
    publisher.send_line("bye");
    EXPECT_EQ(publisher.wait(), 0);
}

}  // namespace

TEST(TypedListsAcrossProcesses, CtrlInfoDescriptionsAndCtrlValues) {
    run_exchange("ctrl", sample_infos(), sample_values());
}

TEST(TypedListsAcrossProcesses, CtrlPlusInfoDescriptionsAndCtrlPlusValuesKeepWholeSlots) {
    run_exchange("plus", sample_plus_infos(), sample_plus_values());
}

TEST_F(TypedListsTest, RawDescriptionsReadAsTypedListsAndTypedValuesAsRawRecords) {
    Dialtrove publisher;
    Dialtrove controller;
    ASSERT_EQ(publisher.init(name, kCapacity), 0);
    ASSERT_EQ(controller.init(name, kCapacity), 0);

    // Raw descriptions: a Vec3f with whole slots and a Text.
    ControlRecord records[2] = {record_filled_with(0), record_filled_with(0)};
    std::strcpy(records[0].name, "position");
    records[0].type = CtrlType::Vec3f;
    const ValueSlot value = pattern_slot(1.0f), min = pattern_slot(-9.0f), max = pattern_slot(9.0f);
    std::memcpy(records[0].slots.value, value.data(), kSlotSize);
    std::memcpy(records[0].slots.min, min.data(), kSlotSize);
    std::memcpy(records[0].slots.max, max.data(), kSlotSize);
    std::strcpy(records[1].name, "caption");
    records[1].type = CtrlType::Text;
    std::strcpy(records[1].text, "raw text");
    ASSERT_TRUE(publisher.create_getter(records, 2));

    std::vector<CtrlPlusInfo> plus_infos;
    ASSERT_TRUE(controller.find_getter(plus_infos));
    EXPECT_EQ(plus_infos, (std::vector<CtrlPlusInfo>{{"position", "", CtrlType::Vec3f, value, min, max},
                                                    {"caption", "raw text", CtrlType::Text, {}, {}, {}}}));
    std::vector<CtrlInfo> infos;
    ASSERT_TRUE(controller.find_getter(infos));
    EXPECT_EQ(infos, (std::vector<CtrlInfo>{{"position", "", CtrlType::Vec3f, value[0], min[0], max[0]},
                                            {"caption", "raw text", CtrlType::Text, 0.0f, 0.0f, 0.0f}}));

    // Typed values read as raw records by the publisher.
    ASSERT_TRUE(controller.set_controls(std::vector<CtrlPlus>{{"position", "", CtrlType::Vec3f, pattern_slot(20.0f)},
                                                              {"caption", "new", CtrlType::Text, {}}}));
    ControlRecord out[kCapacity];
    uint32_t out_num = 0;
    ASSERT_TRUE(publisher.check_controls(out, kCapacity, &out_num));
    ASSERT_EQ(out_num, 2u);
    EXPECT_EQ(bytes_of(out[0].name, 16), padded("position", 16));
    EXPECT_EQ(out[0].type, CtrlType::Vec3f);
    EXPECT_EQ(bytes_of(out[0].slots.value, kSlotSize), bytes_of(pattern_slot(20.0f).data(), kSlotSize));
    EXPECT_EQ(bytes_of(out[1].name, 16), padded("caption", 16));
    EXPECT_EQ(out[1].type, CtrlType::Text);
    EXPECT_EQ(bytes_of(out[1].text, 236), padded("new", 236));

    // A Ctrl value stands in the first four bytes of its slot, read raw or as a CtrlPlus.
    ASSERT_TRUE(controller.set_controls(std::vector<Ctrl>{{"position", "", CtrlType::Vec3f, 2.5f}}));
    ASSERT_TRUE(publisher.get_controls(out, kCapacity, &out_num));
    ASSERT_EQ(out_num, 1u);
    float first;
    std::memcpy(&first, out[0].slots.value, sizeof first);
    EXPECT_EQ(first, 2.5f);
    std::vector<CtrlPlus> plus_values;
    ASSERT_TRUE(publisher.get_controls(plus_values));
    ASSERT_EQ(plus_values.size(), 1u);
    EXPECT_EQ(plus_values[0].value[0], 2.5f);
}

TEST_F(TypedListsTest, TypedWritesChangeOnlyTheFieldsTheyCarry) {
    Dialtrove writer;
    Dialtrove reader;
    ASSERT_EQ(writer.init(name, kCapacity), 0);
    ASSERT_EQ(reader.init(name, kCapacity), 0);
    const std::string marked(256, '\xAB');

    // The writer's local block first holds records of 0xAB: a raw write goes straight to the
    // segment, and a typed read brings them into the local block.
    ControlRecord raw[2] = {record_filled_with(0xAB), record_filled_with(0xAB)};
    ASSERT_TRUE(writer.create_getter(raw, 2));
    std::vector<CtrlInfo> loaded;
    ASSERT_TRUE(writer.find_getter(loaded));
    ASSERT_TRUE(writer.create_getter(std::vector<CtrlInfo>{{"a", "", CtrlType::Float, 1.0f, 2.0f, 3.0f},
                                                           {"t", "hi", CtrlType::Text, 5.0f, 6.0f, 7.0f}}));
    ControlRecord out[kCapacity];
    uint32_t out_num = 0;
    ASSERT_TRUE(reader.find_getter(out, kCapacity, &out_num));
    ASSERT_EQ(out_num, 2u);
    const auto float_then_marks = [&](float in_value) {
        return bytes_of(&in_value, sizeof in_value) + marked.substr(0, kSlotSize - sizeof in_value);
    };
    EXPECT_EQ(bytes_of(out[0].name, 16), padded("a", 16));
    EXPECT_EQ(out[0].type, CtrlType::Float);
    EXPECT_EQ(bytes_of(out[0].slots.value, kSlotSize), float_then_marks(1.0f));
    EXPECT_EQ(bytes_of(out[0].slots.min, kSlotSize), float_then_marks(2.0f));
    EXPECT_EQ(bytes_of(out[0].slots.max, kSlotSize), float_then_marks(3.0f));
    EXPECT_EQ(bytes_of(out[0].slots.reserved, 44), marked.substr(0, 44));
    EXPECT_EQ(bytes_of(out[1].name, 16), padded("t", 16));
    EXPECT_EQ(out[1].type, CtrlType::Text);
    EXPECT_EQ(bytes_of(out[1].text, 236), padded("hi", 236));

    // A value write leaves the bounds of the local block alone.
    ASSERT_TRUE(writer.set_controls(raw, 1));
    std::vector<Ctrl> values;
    ASSERT_TRUE(writer.get_controls(values));
    ASSERT_TRUE(writer.set_controls(std::vector<Ctrl>{{"a", "", CtrlType::Float, 9.0f}}));
    ASSERT_TRUE(reader.get_controls(out, kCapacity, &out_num));
    ASSERT_EQ(out_num, 1u);
    EXPECT_EQ(bytes_of(out[0].slots.value, kSlotSize), float_then_marks(9.0f));
    EXPECT_EQ(bytes_of(out[0].slots.min, kSlotSize), marked.substr(0, kSlotSize));
    EXPECT_EQ(bytes_of(out[0].slots.max, kSlotSize), marked.substr(0, kSlotSize));
}

TEST_F(TypedListsTest, ListsAreConvertedAsTheBlockAllows) {
    constexpr uint32_t kSmall = 3;
    const std::string name15(15, 'n'), text235(235, 't');
    const Ctrl blank{};  // a record no one wrote
    struct Case {
        const char* label;
        std::vector<Ctrl> input;
        std::vector<Ctrl> expected;
        std::optional<uint32_t> count;  // written into the segment by a faulty peer
    };
    const Case cases[] = {
        {"name of 15 characters", {{name15, "", CtrlType::Float, 1.5f}}, {{name15, "", CtrlType::Float, 1.5f}}, {}},
        {"name of 16 characters", {{name15 + "x", "", CtrlType::Float, 1.5f}}, {{name15, "", CtrlType::Float, 1.5f}}, {}},
        {"text of 235 characters", {{"t", text235, CtrlType::Text, 0.0f}}, {{"t", text235, CtrlType::Text, 0.0f}}, {}},
        {"text of 236 characters", {{"t", text235 + "x", CtrlType::Text, 0.0f}}, {{"t", text235, CtrlType::Text, 0.0f}}, {}},
        {"Text record", {{"t", "words", CtrlType::Text, 7.25f}}, {{"t", "words", CtrlType::Text, 0.0f}}, {}},
        {"numeric record", {{"f", "stray", CtrlType::Float, 2.5f}}, {{"f", "", CtrlType::Float, 2.5f}}, {}},
        {"unknown type code", {{"u", "", 777u, 4.5f}}, {{"u", "", 777u, 4.5f}}, {}},
        {"empty list", {}, {}, {}},
        {"list longer than the capacity",
         {{"a", "", CtrlType::Int, 1.0f}, {"b", "", CtrlType::Int, 2.0f}, {"c", "", CtrlType::Int, 3.0f}, {"d", "", CtrlType::Int, 4.0f}},
         {{"a", "", CtrlType::Int, 1.0f}, {"b", "", CtrlType::Int, 2.0f}, {"c", "", CtrlType::Int, 3.0f}},
         {}},
        {"count beyond the capacity",
         {{"a", "", CtrlType::Int, 1.0f}, {"b", "", CtrlType::Int, 2.0f}},
         {{"a", "", CtrlType::Int, 1.0f}, {"b", "", CtrlType::Int, 2.0f}, blank},
         0xFFFFFFFFu},
        {"count 0", {{"a", "", CtrlType::Int, 1.0f}}, {}, 0u},
    };
    // Descriptions carry bounds beside the value (zero for a zero value, as in a blank record);
    // a Text description reads back without numbers.
    const auto as_info = [](const Ctrl& in_c) {
        const bool text = in_c.type == CtrlType::Text;
        return CtrlInfo{in_c.name, in_c.text, in_c.type, in_c.value, text ? 0.0f : -in_c.value, text ? 0.0f : 2 * in_c.value};
    };
    const auto as_infos = [&](const std::vector<Ctrl>& in_list) {
        std::vector<CtrlInfo> infos;
        for (const Ctrl& c : in_list) infos.push_back(as_info(c));
        return infos;
    };
    const Ctrl stale{"stale", "", CtrlType::Float, 1.0f};  // what the caller's list held before

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {  // Values: set_controls, then get_controls in another object.
            const std::string channel = unique_name("dt_case");
            Dialtrove writer, reader;
            ASSERT_EQ(writer.init(channel, kSmall), 0);
            ASSERT_EQ(reader.init(channel, kSmall), 0);
            ASSERT_TRUE(writer.create_getter(std::vector<CtrlInfo>{}));
            EXPECT_TRUE(writer.set_controls(c.input));
            if (c.count) write_count(channel + "_setter", *c.count);
            std::vector<Ctrl> out{stale, stale, stale, stale};
            ASSERT_TRUE(reader.get_controls(out));
            EXPECT_EQ(out, c.expected);
        }
        {  // Descriptions: create_getter, then find_getter in another object.
            const std::string channel = unique_name("dt_case");
            Dialtrove writer, reader;
            ASSERT_EQ(writer.init(channel, kSmall), 0);
            ASSERT_EQ(reader.init(channel, kSmall), 0);
            EXPECT_TRUE(writer.create_getter(as_infos(c.input)));
            if (c.count) write_count(channel + "_getter", *c.count);
            std::vector<CtrlInfo> out{as_info(stale)};
            ASSERT_TRUE(reader.find_getter(out));
            EXPECT_EQ(out, as_infos(c.expected));
        }
    }
}

TEST_F(TypedListsTest, PeersWithAnotherCapacityStayInsideTheSegment) {
    // 15 records make a block of exactly one page, which both systems map as it is.
    constexpr uint32_t kFirst = 15, kLarger = 40;
    Dialtrove first, larger;
    ASSERT_EQ(first.init(name, kFirst), 0);
    ASSERT_EQ(larger.init(name, kLarger), 0);
    std::vector<CtrlPlusInfo> infos;
    for (uint32_t i = 0; i < 20; ++i)
        infos.push_back({"c" + std::to_string(i), "", CtrlType::Vec4f, pattern_slot(float(i)), {}, {}});
    const std::vector<CtrlPlusInfo> fitting(infos.begin(), infos.begin() + kFirst);

    ASSERT_TRUE(larger.create_getter(infos));
    for (const uint32_t count : {kFirst, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        write_count(name + "_getter", count);
        for (Dialtrove* channel : {&first, &larger}) {
            std::vector<CtrlPlusInfo> out;
            ASSERT_TRUE(channel->find_getter(out));
            EXPECT_EQ(out, fitting);
        }
    }

    std::vector<CtrlPlus> values;
    for (const CtrlPlusInfo& info : infos) values.push_back({info.name, "", info.type, info.value});
    ASSERT_TRUE(larger.set_controls(values));
    write_count(name + "_setter", 0xFFFFFFFFu);
    for (Dialtrove* channel : {&first, &larger}) {
        std::vector<CtrlPlus> out;
        ASSERT_TRUE(channel->get_controls(out));
        EXPECT_EQ(out, std::vector<CtrlPlus>(values.begin(), values.begin() + kFirst));
    }
}

TEST_F(TypedListsTest, TypedPollTakesTheDoorbellAndTheRawPollDoesNot) {
    Dialtrove publisher, raw_poller, typed_poller, controller;
    for (Dialtrove* channel : {&publisher, &raw_poller, &typed_poller, &controller})
        ASSERT_EQ(channel->init(name, kCapacity), 0);
    // The descriptions stay published after their publisher gives the doorbell up.
    ASSERT_TRUE(publisher.create_getter(sample_infos()));
    publisher.release();

    LogCapture log;
    ControlRecord raw[kCapacity];
    EXPECT_FALSE(raw_poller.check_controls(raw, kCapacity, nullptr));
    EXPECT_FALSE(controller.set_controls(sample_values()));  // nobody holds the doorbell
    EXPECT_TRUE(log.contains(kNoHolderLine));

    std::vector<Ctrl> values;
    EXPECT_FALSE(typed_poller.check_controls(values));  // takes the doorbell; no knock yet
    EXPECT_TRUE(values.empty());
    ASSERT_TRUE(controller.set_controls(std::vector<Ctrl>{{"gain", "", CtrlType::Float, 0.1f}}));
    ASSERT_TRUE(controller.set_controls(sample_values()));
    EXPECT_TRUE(typed_poller.check_controls(values));  // both knocks at once
    EXPECT_EQ(values, sample_values());
    EXPECT_FALSE(typed_poller.check_controls(values));
    EXPECT_FALSE(raw_poller.check_controls(raw, kCapacity, nullptr));
}

TEST_F(TypedListsTest, FailuresLeaveTheListAsItWas) {
    LogCapture log;  // the refused doorbells and locks log their reasons
    std::vector<Ctrl> ctrls{{"keep", "me", CtrlType::Text, 0.0f}};
    std::vector<CtrlPlus> pluses{{"keep", "", CtrlType::Vec4f, pattern_slot(1.0f)}};
    std::vector<CtrlInfo> infos{{"keep", "", CtrlType::Float, 1.0f, 0.0f, 2.0f}};
    std::vector<CtrlPlusInfo> plus_infos{{"keep", "", CtrlType::Colorf, pattern_slot(2.0f), {}, pattern_slot(3.0f)}};
    const auto ctrls_before = ctrls;
    const auto pluses_before = pluses;
    const auto infos_before = infos;
    const auto plus_infos_before = plus_infos;
    const auto expect_untouched = [&](const char* in_when) {
        SCOPED_TRACE(in_when);
        EXPECT_EQ(ctrls, ctrls_before);
        EXPECT_EQ(pluses, pluses_before);
        EXPECT_EQ(infos, infos_before);
        EXPECT_EQ(plus_infos, plus_infos_before);
    };
    const auto expect_reads_fail = [&](Dialtrove& in_channel, const char* in_when) {
        SCOPED_TRACE(in_when);
        EXPECT_FALSE(in_channel.get_controls(ctrls));
        EXPECT_FALSE(in_channel.get_controls(pluses));
        EXPECT_FALSE(in_channel.check_controls(ctrls));
        EXPECT_FALSE(in_channel.check_controls(pluses));
        EXPECT_FALSE(in_channel.find_getter(infos));
        EXPECT_FALSE(in_channel.find_getter(plus_infos));
        expect_untouched(in_when);
    };

    {  // An object without its block, never opened or released.
        Dialtrove never_opened, released;
        ASSERT_EQ(released.init(name, kCapacity), 0);
        released.release();
        for (Dialtrove* channel : {&never_opened, &released}) {
            EXPECT_FALSE(channel->create_getter(infos));
            EXPECT_FALSE(channel->create_getter(plus_infos));
            EXPECT_FALSE(channel->set_controls(ctrls));
            EXPECT_FALSE(channel->set_controls(pluses));
            expect_reads_fail(*channel, "no block");
        }
    }

    Dialtrove channel, poller;
    ASSERT_EQ(channel.init(name, kCapacity), 0);
    ASSERT_EQ(poller.init(name, kCapacity), 0);
    EXPECT_FALSE(poller.check_controls(ctrls));  // takes the doorbell
    expect_reads_fail(channel, "nothing stored yet");

    // No descriptions published: values are refused and nobody is knocked.
    EXPECT_FALSE(channel.set_controls(ctrls_before));
    EXPECT_FALSE(channel.set_controls(pluses_before));
    EXPECT_FALSE(poller.check_controls(ctrls));
    expect_untouched("set before publishing");

    // A knock with no values behind it is consumed and reads nothing.
    ASSERT_TRUE(raw_send_doorbell_message(name + "_knocker", 8));
    EXPECT_FALSE(poller.check_controls(pluses));
    expect_untouched("knock without values");

    // A peer holds a segment's lock: every operation on that segment gives up.
    ASSERT_TRUE(poller.create_getter(infos_before));
    ASSERT_TRUE(channel.set_controls(ctrls_before));
    {
        ChildProcess holder("segment_lock_holder", {name + "_setter"});
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_FALSE(poller.check_controls(ctrls));  // the knock is drained but stays pending
        EXPECT_FALSE(channel.set_controls(ctrls_before));
        EXPECT_FALSE(poller.check_controls(pluses));  // still locked; that failed set sent no knock
        EXPECT_FALSE(poller.get_controls(ctrls));
        EXPECT_FALSE(poller.get_controls(pluses));
        expect_untouched("setter locked");
        holder.send_line("bye");
        EXPECT_EQ(holder.wait(), 0);
    }
    {
        ChildProcess holder("segment_lock_holder", {name + "_getter"});
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_FALSE(channel.find_getter(infos));
        EXPECT_FALSE(channel.find_getter(plus_infos));
        // A controller that has not seen the descriptions yet cannot look; one that has seen
        // them once needs no look again, so its values still go out.
        Dialtrove newcomer;
        ASSERT_EQ(newcomer.init(name, kCapacity), 0);
        EXPECT_FALSE(newcomer.set_controls(ctrls_before));
        EXPECT_TRUE(channel.set_controls(ctrls_before));
        EXPECT_FALSE(poller.create_getter(plus_infos_before));
        expect_untouched("getter locked");
        holder.send_line("bye");
        EXPECT_EQ(holder.wait(), 0);
    }
    // The knock that found the setter locked, and the one of the set while the getter was
    // locked, cost one poll; the failed sets knocked nobody.
    ASSERT_TRUE(poller.check_controls(ctrls));
    EXPECT_EQ(ctrls, ctrls_before);
    EXPECT_FALSE(poller.check_controls(ctrls));
    ASSERT_TRUE(poller.get_controls(ctrls));
    EXPECT_EQ(ctrls, ctrls_before);
}

// The exports since 0.2 between two real processes: a host that publishes, marks a control
// read-only and reports its values, and the test process as the editor that reads the reports and
// whose checked update refuses the read-only control; the ten exports behave as before beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "loaded_plugin.h"
#include "records.h"
#include "test_support.h"

using namespace dialtrove::test;

namespace {

// Child host: publishes gain and fps on channel args[0], marks fps read-only, reports fps = 60,
// says "ready", then on "report V" reports fps = V and answers the result, until "quit".
DIALTROVE_CHILD_ROLE(reporting_host) {
    LoadedPlugin& p = plugin();
    if (!p.complete()) return 10;
    uint32_t handle = 0;
    if (p.init_lib(0) != 0 || p.create_handle(args.at(0).c_str(), 8, &handle) != 0) return 11;
    const NdtpControlRecord published[] = {float_record<NdtpControlRecord>("gain", 0.5f), float_record<NdtpControlRecord>("fps", 0.0f)};
    if (p.create_getter(handle, published, 2) != 1) return 12;
    if (p.set_read_only(handle, "fps", 1) != 1 || p.set_read_only(handle, "nope", 1) != 0) return 13;
    const NdtpControlRecord fps[] = {float_record<NdtpControlRecord>("fps", 60.0f)};
    if (p.report_controls(handle, fps, 1) != 1) return 14;
    tell_parent("ready");
    for (;;) {
        const std::string line = wait_for_parent();
        if (line.compare(0, 7, "report ") != 0) break;
        const NdtpControlRecord next[] = {float_record<NdtpControlRecord>("fps", std::stof(line.substr(7)))};
        tell_parent(std::to_string(p.report_controls(handle, next, 1)));
    }
    p.term_lib();
    return 0;
}

// An array of in_count records that ends where a page that may not be touched begins: a read of
// one record past it faults at once, in every build.
class GuardedRecords {
public:
    explicit GuardedRecords(uint32_t in_count) {
        const size_t bytes = sizeof(NdtpControlRecord) * in_count;
        m_page = page_size();
        m_size = (bytes + m_page - 1) / m_page * m_page + m_page;
#ifdef _WIN32
        m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (m_base != nullptr) VirtualProtect(m_base + m_size - m_page, m_page, PAGE_NOACCESS, &previous);
#else
        void* base = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
        if (m_base != nullptr) mprotect(m_base + m_size - m_page, m_page, PROT_NONE);
#endif
        if (m_base != nullptr)
            m_records = reinterpret_cast<NdtpControlRecord*>(m_base + m_size - m_page - bytes);
    }
    ~GuardedRecords() {
#ifdef _WIN32
        if (m_base != nullptr) VirtualFree(m_base, 0, MEM_RELEASE);
#else
        if (m_base != nullptr) munmap(m_base, m_size);
#endif
    }
    GuardedRecords(const GuardedRecords&) = delete;
    GuardedRecords& operator=(const GuardedRecords&) = delete;
    NdtpControlRecord* records() const { return m_records; }

private:
    static size_t page_size() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_page = 0;
    NdtpControlRecord* m_records = nullptr;
};

class ReportedExportsTest : public PluginTest {
protected:
    std::string name = unique_name("dt_rx");
};

}  // namespace

TEST_F(ReportedExportsTest, AnEditorReadsTheHostsReportsAndItsCheckedUpdateRefusesReadOnlyControls) {
    ChildProcess host("reporting_host", {name});
    ASSERT_EQ(host.read_line(), "ready");
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 8, &handle), 0u);

    NdtpControlRecord out[8];
    uint32_t count = 0;
    ASSERT_EQ(p.get_reported(handle, out, 8, &count), 1u);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(out[0].name, "fps");
    EXPECT_EQ(value_of(out[0]), 60.0f);
    host.send_line("report 59.5");
    ASSERT_EQ(host.read_line(), "1");
    ASSERT_EQ(p.get_reported(handle, out, 8, &count), 1u);
    EXPECT_EQ(value_of(out[0]), 59.5f);

    // Only the publisher reports.
    const NdtpControlRecord forged[] = {float_record<NdtpControlRecord>("fps", 1.0f)};
    EXPECT_EQ(p.report_controls(handle, forged, 1), 0u);
    EXPECT_EQ(p.set_read_only(handle, "gain", 1), 0u);

    const NdtpControlRecord both[] = {float_record<NdtpControlRecord>("gain", 0.75f), float_record<NdtpControlRecord>("fps", 1.0f)};
    EXPECT_EQ(p.update_controls(handle, both, 2), NDTP_ERROR_READ_ONLY);
    char text[64];
    p.get_error_string(NDTP_ERROR_READ_ONLY, text, sizeof text);
    EXPECT_STREQ(text, "Error: The control is read-only.");
    EXPECT_EQ(p.get_controls(handle, out, 8, &count), 0u) << "a refused update writes nothing";
    const NdtpControlRecord gain[] = {float_record<NdtpControlRecord>("gain", 0.75f)};
    ASSERT_EQ(p.update_controls(handle, gain, 1), 1u);
    ASSERT_EQ(p.get_controls(handle, out, 8, &count), 1u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(value_of(out[0]), 0.75f);
    // The unchecked set of the first version still writes whatever it is given.
    EXPECT_EQ(p.set_controls(handle, both, 2), 1u);

    host.send_line("quit");
    EXPECT_EQ(host.wait(), 0);
}

TEST_F(ReportedExportsTest, TheNewExportsCheckTheirArgumentsLikeTheOthers) {
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    NdtpControlRecord records[4] = {};
    uint32_t count = 0;
    EXPECT_EQ(p.report_controls(0, records, 1), NDTP_ERROR_HANDLE_INVALID);
    EXPECT_EQ(p.report_controls(handle, nullptr, 1), NDTP_ERROR_ARGUMENT_INVALID);
    EXPECT_EQ(p.get_reported(handle + 1, records, 4, &count), NDTP_ERROR_HANDLE_INVALID);
    EXPECT_EQ(p.set_read_only(handle, nullptr, 1), NDTP_ERROR_ARGUMENT_INVALID);
    EXPECT_EQ(p.update_controls(handle, nullptr, 1), NDTP_ERROR_ARGUMENT_INVALID);
    // Nothing published, nothing reported.
    EXPECT_EQ(p.report_controls(handle, records, 1), 0u);
    EXPECT_EQ(p.get_reported(handle, records, 4, &count), 0u);
    p.term_lib();
    EXPECT_EQ(p.get_reported(handle, records, 4, &count), NDTP_ERROR_LIB_NOT_INITIALIZED);
}

// A count far past the array (and past the channel's capacity) reads the capacity's records
// and no more, and allocates nothing for the rest: the array here ends at a guard page.
TEST_F(ReportedExportsTest, EveryExportReadsAtMostTheChannelsCapacityOfRecords) {
    constexpr uint32_t kCapacity = 4;
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), kCapacity, &handle), 0u);
    GuardedRecords guarded(kCapacity);
    ASSERT_NE(guarded.records(), nullptr);
    const char* names[kCapacity] = {"gain", "fps", "size", "mix"};
    for (uint32_t i = 0; i < kCapacity; ++i) guarded.records()[i] = float_record<NdtpControlRecord>(names[i], 0.25f * i);
    constexpr uint32_t kHuge = 0xFFFFFFFFu;
    ASSERT_EQ(p.create_getter(handle, guarded.records(), kHuge), 1u);
    EXPECT_EQ(p.report_controls(handle, guarded.records(), kHuge), 1u);
    EXPECT_EQ(p.update_controls(handle, guarded.records(), kHuge), 1u);
    EXPECT_EQ(p.set_controls(handle, guarded.records(), kHuge), 1u);
    NdtpControlRecord out[kCapacity];
    uint32_t count = 0;
    ASSERT_EQ(p.get_reported(handle, out, kCapacity, &count), 1u);
    EXPECT_EQ(count, kCapacity);
    ASSERT_EQ(p.get_controls(handle, out, kCapacity, &count), 1u);
    EXPECT_EQ(count, kCapacity);
    EXPECT_EQ(value_of(out[3]), 0.75f);
}

// What stands where a description file should be: links, FIFOs and pipes, and registrations
// that point out of the description folder. The writer replaces such things and never writes
// through them; the readers read regular files inside the folder only and never wait. Each
// read or write that could wait runs in a child process, which is stopped if it hangs.
#include "description_fixture.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

const std::vector<CtrlInfo> kOneInfo = {{"enabled", "", CtrlType::Bool, 1.0f, 0.0f, 0.0f}};
const char kOneDocument[] = R"({"INPUTS": [{"NAME": "outside", "TYPE": "bool", "DEFAULT": true}]})";

// Child: reads channel args[0] with both readers and tells "<CtrlInfo read> <CtrlPlusInfo read>".
DIALTROVE_CHILD_ROLE(read_both) {
    std::vector<CtrlInfo> list;
    std::vector<CtrlPlusInfo> plus_list;
    const bool read = read_control_info(args.at(0).c_str(), &list);
    const bool plus_read = read_control_plus_info(args.at(0).c_str(), &plus_list);
    tell_parent(std::to_string(read) + " " + std::to_string(plus_read));
    return 0;
}

// Child: writes channel args[0] and tells "<written>".
DIALTROVE_CHILD_ROLE(write_one) {
    tell_parent(std::to_string(write_control_info(args.at(0).c_str(), kOneInfo)));
    return 0;
}

// What the child said, or "hung" when it had to be stopped.
std::string run_child(const std::string& in_role, const std::string& in_name) {
    ChildProcess child(in_role, {in_name});
    if (!child.started()) return "not started";
    const std::string line = child.read_line();
    if (child.timed_out()) {
        child.kill();
        return "hung";
    }
    child.wait();
    return line;
}

}  // namespace

TEST_F(DescriptionTest, TheWriterReplacesALinkOrAFifoInTheFilesPlace) {
    const ScratchFolder outside("dialtrove_outside");
    const std::string target = outside.write("target.json", kOneDocument);
    const std::string before = read_file_bytes(target);
    ASSERT_TRUE(write_control_info(new_name().c_str(), kOneInfo)) << "both folders exist";

    struct Case {
        const char* what;
        bool (*plant)(const std::string& in_path, const std::string& in_target, std::string* out_reason);
        bool replaceable;  // whether the system lets a file be renamed over it
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const std::string& in_path, const std::string& in_target, std::string* out_reason) {
             return make_link(in_path, in_target, out_reason);
         },
         true},
        {"a FIFO",
         [](const std::string& in_path, const std::string&, std::string* out_reason) {
             return make_fifo(in_path, out_reason);
         },
         special_file_is_replaceable()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string name = new_name();
        const std::string path = expected_file_path(name);
        std::string reason;
        if (!each.plant(path, target, &reason)) {
            ADD_FAILURE() << reason;
            continue;
        }
        // Never waits; where the entry cannot be replaced, the write says so.
        EXPECT_EQ(run_child("write_one", name), each.replaceable ? "1" : "0");
        EXPECT_EQ(read_file_bytes(target), before) << "the link's target is left alone";
        if (each.replaceable) {
            std::vector<CtrlPlusInfo> list;
            EXPECT_TRUE(read_control_plus_info(name.c_str(), &list));
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].name, "enabled") << "the file itself holds the new document";
        }
        remove_special_file(path);
    }
}

TEST_F(DescriptionTest, TheReadersReadRegularFilesInsideTheFolderOnlyAndNeverWait) {
    const ScratchFolder outside("dialtrove_outside");
    const std::string document = outside.write("document.json", kOneDocument);
    ASSERT_TRUE(write_control_info(new_name().c_str(), kOneInfo)) << "both folders exist";

    struct Case {
        const char* what;
        std::string registered;   // the path registered for the channel ("" for its own)
        std::string plant;        // what stands at the channel's own path: "fifo", "link" or ""
    };
    const WaitingPipe pipe(outside.path());
    ASSERT_TRUE(pipe.ready()) << pipe.reason();
    std::vector<Case> cases = {
        {"a document outside the folder", document, ""},
        {"a pipe that nobody writes", pipe.path(), ""},
        {"a FIFO inside the folder", "", "fifo"},
        {"a device", expected_separator() == '/' ? "/dev/zero" : "\\\\.\\NUL", ""},
    };
    // Wine shows a Linux link as its target, so only Linux can tell a planted link from a file.
    if (links_show_as_links()) cases.push_back({"a link inside the folder to a document outside", "", "link"});
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string name = new_name();
        const std::string own = expected_file_path(name);
        std::string reason;
        if (each.plant == "fifo") {
            ASSERT_TRUE(make_fifo(own, &reason)) << reason;
        }
        if (each.plant == "link") {
            ASSERT_TRUE(make_link(own, document, &reason)) << reason;
        }
        register_path(name, each.registered.empty() ? own : each.registered);
        EXPECT_EQ(run_child("read_both", name), "0 0");
        if (!each.plant.empty()) remove_special_file(own);
    }
    // The same document is read by its path, where the caller chose it.
    std::vector<CtrlPlusInfo> list;
    EXPECT_TRUE(read_control_plus_info_file(document.c_str(), &list));
    std::string error;
    EXPECT_FALSE(read_control_plus_info_file(pipe.path().c_str(), &list, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// Knocker: a channel's doorbell as one object, on both systems through the seam of platform.h.
// - init only remembers the mailslot path ("\\.\mailslot\" + the name), after checking the name
//   (not empty, not too long for the path, no separator, ".." or control character), so that a name works on both
//   systems or on neither; nothing is made.
// - create makes the doorbell and holds it: the publisher's side, one holder per name.
// - knock rings it through a ringer kept between knocks (on Linux the doorbell's counter stays
//   mapped; on Windows only the path is kept), so a knock costs no lookup; has_reader asks
//   whether anybody holds the doorbell without ringing.
// - read_slot_once drains what waits and says whether a knock was among it.
// On Windows the log lines are the ones hosts have always seen, word for word ("[WARNING] ...
// CreateFileA() is Failed" for a knock that nobody holds); on Linux the same lines name the POSIX
// calls instead (sys::log_text).
#include <cassert>
#include <cstring>

#include "dialutils.h"
#include "platform/platform.h"

namespace dialtrove {

const char* const g_cstr_base_mail_path = "\\\\.\\mailslot\\";

namespace {

// The doorbell's own name, which the system layer takes: the path that init built, without
// its base.
const char* doorbell_name(const char* in_path) { return in_path + std::strlen(g_cstr_base_mail_path); }

}  // namespace

Knocker::Knocker() : m_mailslot_path{}, m_h_mailslot(nullptr), m_p_ringer(nullptr) {}

Knocker::~Knocker() { close(); }

int Knocker::init(const char* in_name) {
    assert(!is_created());  // the held doorbell would keep its old name
    forget_rung();
    if (in_name == nullptr) {
        print_log("[Error] Knocker::init()- in_name == NULL");
        return -1;
    }
    if (in_name[0] == '\0') {
        print_log("[Error] Mailslot::init()- in_name == \"\"");
        return -1;
    }
    // The path and its terminator must fit the path field.
    const size_t base_length = std::strlen(g_cstr_base_mail_path);
    const size_t max_name_length = MaxNumMailPathBuf - base_length - 1;
    if (std::strlen(in_name) > max_name_length) {
        print_log("[Error] Knocker::init(%s)- in_name is longer than %d characters", in_name,
                  static_cast<int>(max_name_length));
        return -1;
    }
    if (holds_control_character(in_name)) {
        // The name itself would break the line.
        print_log("[Error] Knocker::init()- in_name holds a control character");
        return -1;
    }
    if (!is_contained_object_name(in_name)) {
        print_log("[Error] Knocker::init(%s)- in_name holds '/', '\\', ':' or \"..\"", in_name);
        return -1;
    }
    std::strcpy(m_mailslot_path, g_cstr_base_mail_path);
    std::strcat(m_mailslot_path, in_name);
    return 0;
}

int Knocker::create(sys::RefusalReason* out_refusal) {
    assert(!is_created());
    close_slot();
    if (m_mailslot_path[0] == '\0') {
        print_log("[Error] Knocker::create()- Please call Knocker::init()");
        return -1;
    }
    m_h_mailslot = sys::create_doorbell(doorbell_name(m_mailslot_path), out_refusal);
    if (m_h_mailslot == nullptr) {
        print_log("[Error] Knocker::create()- %s is Failed.", sys::log_text(sys::LogText::CreateDoorbell));
        return -1;
    }
    return 0;
}

int Knocker::knock() {
    if (m_mailslot_path[0] == '\0') {
        print_log("[Error] Knocker::knock()- Please call Mailslot::init()");
        return -1;
    }
    if (m_p_ringer == nullptr) m_p_ringer = sys::open_ringer(doorbell_name(m_mailslot_path));
    const sys::KnockResult result =
        m_p_ringer != nullptr ? sys::ring(m_p_ringer) : sys::knock_doorbell(doorbell_name(m_mailslot_path));
    switch (result) {
        case sys::KnockResult::Delivered:
            return 0;
        case sys::KnockResult::NoReader:
            print_log("[WARNING] Knocker::knock()- %s is Failed", sys::log_text(sys::LogText::FindDoorbell));
            return -1;
        case sys::KnockResult::WriteFailed:
            break;
    }
    print_log("[Error] Knocker::knock()- %s is Failed", sys::log_text(sys::LogText::WriteKnock));
    return -1;
}

bool Knocker::has_reader() const {
    if (m_mailslot_path[0] == '\0') return false;
    return sys::doorbell_has_reader(doorbell_name(m_mailslot_path));
}

bool Knocker::reader_present() {
    if (m_mailslot_path[0] == '\0') return false;
    if (m_p_ringer == nullptr) m_p_ringer = sys::open_ringer(doorbell_name(m_mailslot_path));
    return m_p_ringer != nullptr ? sys::ringer_has_reader(m_p_ringer) : has_reader();
}

bool Knocker::read_slot_once() {
    if (m_h_mailslot == nullptr) return false;
    return sys::drain_doorbell(m_h_mailslot) > 0;
}

void Knocker::close_slot() {
    if (m_h_mailslot == nullptr) return;
    sys::close_doorbell(m_h_mailslot);
    m_h_mailslot = nullptr;
}

// A ringer belongs to the path it was opened for, so init and close drop it before they change
// that path; the next knock opens a new one.
void Knocker::forget_rung() {
    sys::close_ringer(m_p_ringer);
    m_p_ringer = nullptr;
}

void Knocker::close() {
    close_slot();
    forget_rung();
    m_mailslot_path[0] = '\0';
}

}  // namespace dialtrove

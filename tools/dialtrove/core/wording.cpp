#include "wording.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "dialtrove_values.h"

namespace dialtrove {
namespace tool {

std::string count_of(size_t in_count, const std::string& in_noun) {
    return std::to_string(in_count) + " " + in_noun + (in_count == 1 ? "" : "s");
}

std::string shell_quote(const std::string& in_argument) {
    bool plain = !in_argument.empty();
    for (const char c : in_argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && std::string("-_.,:/=@%+").find(c) == std::string::npos) plain = false;
    }
    if (plain) return in_argument;
#ifdef _WIN32
    // The command interpreter keeps what stands between double quotes; a quote inside is doubled.
    std::string quoted = "\"";
    for (const char c : in_argument) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
#else
    // Nothing is special between single quotes; a single quote itself ends them, is escaped,
    // and they begin again.
    std::string quoted = "'";
    for (const char c : in_argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

namespace {

bool is_control_character(char in_c) {
    const auto byte = static_cast<unsigned char>(in_c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool has_control_characters(const std::string& in_text) {
    for (const char c : in_text)
        if (is_control_character(c)) return true;
    return false;
}

std::string escape_controls(const std::string& in_text, bool in_escape_backslash) {
    return dialtrove::escape_controls(in_text, in_escape_backslash);
}

namespace {

std::string lowered(std::string in_text) {
    for (char& c : in_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return in_text;
}

// Edits (a letter added, left out, changed, or two side by side swapped) from one word to the
// other.
size_t edits_between(const std::string& in_a, const std::string& in_b) {
    const size_t rows = in_a.size() + 1;
    const size_t columns = in_b.size() + 1;
    std::vector<size_t> cost(rows * columns);
    for (size_t i = 0; i < rows; ++i) cost[i * columns] = i;
    for (size_t j = 0; j < columns; ++j) cost[j] = j;
    for (size_t i = 1; i < rows; ++i) {
        for (size_t j = 1; j < columns; ++j) {
            const size_t change = in_a[i - 1] == in_b[j - 1] ? 0 : 1;
            size_t best = std::min({cost[(i - 1) * columns + j] + 1, cost[i * columns + j - 1] + 1,
                                    cost[(i - 1) * columns + j - 1] + change});
            if (i > 1 && j > 1 && in_a[i - 1] == in_b[j - 2] && in_a[i - 2] == in_b[j - 1])
                best = std::min(best, cost[(i - 2) * columns + j - 2] + 1);
            cost[i * columns + j] = best;
        }
    }
    return cost[rows * columns - 1];
}

}  // namespace

std::string closest_word(const std::string& in_word, const std::vector<std::string>& in_known) {
    const std::string word = lowered(in_word);
    const size_t allowed = word.size() <= 4 ? 1 : 2;
    std::string best;
    size_t best_edits = allowed + 1;
    for (const std::string& known : in_known) {
        if (known == in_word) return std::string();
        const size_t edits = edits_between(word, lowered(known));
        if (edits < best_edits) {
            best = known;
            best_edits = edits;
        }
    }
    return best;
}

std::string did_you_mean(const std::string& in_word, const std::vector<std::string>& in_known) {
    const std::string best = closest_word(in_word, in_known);
    return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

void print_line(const std::string& in_line) {
    std::fputs(in_line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A note names channels, controls and files that may come from elsewhere: their control
// characters are shown escaped, so that the note stays one line.
void print_note(const std::string& in_note) {
    std::fprintf(stderr, "dialtrove: %s\n", escape_controls(in_note).c_str());
}

}  // namespace tool
}  // namespace dialtrove

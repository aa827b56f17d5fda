// Writes the manual page dialtrove.1 from docs/cli.md, so that the page and the documentation
// have one source. It knows the Markdown that file uses: headings of three levels, paragraphs,
// fenced code blocks, tables, lists, inline code, emphasis and links, and leaves out HTML
// comments and the paragraphs marked for the sources only.
//
//   dialtrove_man_page IN.md OUT.1 VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Text for roff: a backslash as \e, a hyphen as \-.
std::string escape(const std::string& in_text) {
    std::string out;
    for (size_t i = 0; i < in_text.size(); ++i) {
        const char c = in_text[i];
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (in_text.compare(i, 2, "\xC3\x97") == 0) {  // the multiplication sign
            out += "\\(mu";
            ++i;
        } else out += c;
    }
    return out;
}

// A line of text that would start a request (a dot or an apostrophe first) is guarded by \&.
std::string guarded(const std::string& in_line) {
    if (!in_line.empty() && (in_line[0] == '.' || in_line[0] == '\'')) return "\\&" + in_line;
    return in_line;
}

// Inline Markdown to roff: `code` in bold, *emphasis* and **strong** in italic and bold,
// [text](target) as its text.
std::string inline_text(const std::string& in_text) {
    std::string out;
    for (size_t i = 0; i < in_text.size();) {
        const char c = in_text[i];
        if (c == '`') {
            const size_t end = in_text.find('`', i + 1);
            if (end != std::string::npos) {
                out += "\\fB" + escape(in_text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end + 1;
                continue;
            }
        }
        if (c == '*' && in_text.compare(i, 2, "**") == 0) {
            const size_t end = in_text.find("**", i + 2);
            if (end != std::string::npos) {
                out += "\\fB" + inline_text(in_text.substr(i + 2, end - i - 2)) + "\\fR";
                i = end + 2;
                continue;
            }
        }
        if (c == '[') {
            const size_t close = in_text.find("](", i);
            const size_t end = close == std::string::npos ? close : in_text.find(')', close);
            if (end != std::string::npos) {
                out += inline_text(in_text.substr(i + 1, close - i - 1));
                i = end + 1;
                continue;
            }
        }
        // Plain text up to the next mark.
        size_t next = in_text.find_first_of("`*[", i + 1);
        if (next == std::string::npos) next = in_text.size();
        out += escape(in_text.substr(i, next - i));
        i = next;
    }
    return out;
}

std::vector<std::string> table_cells(const std::string& in_line) {
    std::vector<std::string> cells;
    std::string cell;
    bool in_code = false;
    for (size_t i = 1; i < in_line.size(); ++i) {
        const char c = in_line[i];
        if (c == '`') in_code = !in_code;
        if (c == '|' && !in_code) {
            size_t begin = cell.find_first_not_of(' ');
            size_t end = cell.find_last_not_of(' ');
            cells.push_back(begin == std::string::npos ? std::string() : cell.substr(begin, end - begin + 1));
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

std::string upper(std::string in_text) {
    for (char& c : in_text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return in_text;
}

bool starts_with(const std::string& in_text, const char* in_prefix) { return in_text.rfind(in_prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dialtrove_man_page IN.md OUT.1 VERSION\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "dialtrove_man_page: cannot read %s\n", argv[1]);
        return 1;
    }
    // HTML comments are not shown; the paragraph after "<!-- sources only -->" is for readers
    // of the sources (how to build or find a file in them), not for the installed page.
    std::vector<std::string> lines;
    bool skipping = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (starts_with(line, "<!--")) {
            if (starts_with(line, "<!-- sources only")) skipping = true;
            continue;
        }
        if (skipping) {
            if (line.empty()) skipping = false;
            continue;
        }
        lines.push_back(line);
    }

    std::ostringstream out;
    out << ".\\\" Made from docs/cli.md by dialtrove_man_page; edit that file, not this one.\n";
    out << ".TH DIALTROVE 1 \"\" \"dialtrove " << argv[3] << "\" \"User Commands\"\n";
    out << ".SH NAME\ndialtrove \\- share named, typed controls between two running programs and tune them live\n";
    out << ".SH SYNOPSIS\n";
    bool synopsis_pending = true;
    bool in_code = false;
    bool paragraph_open = false;
    bool in_table = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (starts_with(line, "```")) {
            if (!in_code) {
                out << (synopsis_pending ? ".nf\n" : ".PP\n.RS 4\n.nf\n");
            } else {
                out << (synopsis_pending ? ".fi\n.SH DESCRIPTION\n" : ".fi\n.RE\n");
                synopsis_pending = false;
            }
            in_code = !in_code;
            paragraph_open = false;
            continue;
        }
        if (in_code) {
            out << guarded(escape(line)) << "\n";
            continue;
        }
        if (line.empty()) {
            paragraph_open = false;
            in_table = false;
            continue;
        }
        if (starts_with(line, "# ")) continue;  // the title is the page's NAME
        if (synopsis_pending && !starts_with(line, "```")) {
            // The paragraphs before the synopsis block go to the description, which follows it.
            continue;
        }
        if (starts_with(line, "## ")) {
            out << ".SH " << escape(upper(line.substr(3))) << "\n";
            paragraph_open = false;
            continue;
        }
        if (starts_with(line, "### ")) {
            out << ".SS \"" << inline_text(line.substr(4)) << "\"\n";
            paragraph_open = false;
            continue;
        }
        if (line[0] == '|') {
            const std::vector<std::string> cells = table_cells(line);
            if (!cells.empty() && starts_with(cells[0], "---")) continue;  // the rule under the heading
            if (!in_table) {
                in_table = true;  // the heading row names the columns; the rows follow
                continue;
            }
            out << ".TP\n" << guarded(inline_text(cells.empty() ? std::string() : cells[0])) << "\n";
            std::string rest;
            for (size_t i = 1; i < cells.size(); ++i)
                if (!cells[i].empty()) rest += (rest.empty() ? "" : "\n.br\n") + guarded(inline_text(cells[i]));
            out << rest << "\n";
            continue;
        }
        if (starts_with(line, "- ")) {
            out << ".IP \\(bu 2\n" << guarded(inline_text(line.substr(2))) << "\n";
            paragraph_open = true;
            continue;
        }
        if (!paragraph_open) out << ".PP\n";
        paragraph_open = true;
        out << guarded(inline_text(line)) << "\n";
    }
    // The paragraphs the loop passed over while the synopsis was pending: the introduction.
    std::ostringstream intro;
    bool intro_open = false;
    for (const std::string& line : lines) {
        if (starts_with(line, "```")) break;
        if (starts_with(line, "# ")) continue;
        if (line.empty()) {
            intro_open = false;
            continue;
        }
        if (!intro_open) intro << ".PP\n";
        intro_open = true;
        intro << guarded(inline_text(line)) << "\n";
    }
    std::string page = out.str();
    const size_t description = page.find(".SH DESCRIPTION\n");
    if (description != std::string::npos) page.insert(description + 16, intro.str());
    page += ".SH SEE ALSO\nThe documentation installed with the tool, in share/doc/dialtrove below its prefix\n"
            "(/usr/share/doc/dialtrove from the Debian package): docs/cli.md, docs/http-api.md (serve),\n"
            "docs/oscquery.md (oscquery), docs/mqtt.md (mqtt), docs/midi.md (midi), docs/bindings.md (Python and\n"
            "C#), docs/editor-api.md (editors in C++ and C), docs/hosts.md and docs/description-file.md.\n";

    std::ofstream file(argv[2], std::ios::binary);
    file << page;
    if (!file) {
        std::fprintf(stderr, "dialtrove_man_page: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

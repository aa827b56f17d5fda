#include "json_input.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace dialtrove {
namespace tool {

namespace {

// Hands every parse event on to the document that builds the tree, and stops the parse at
// the first array or object that would open one level too many.
class DepthBoundHandler {
public:
    explicit DepthBoundHandler(rapidjson::Document& io_document) : m_document(io_document) {}

    bool too_deep() const { return m_too_deep; }

    bool Null() { return m_document.Null(); }
    bool Bool(bool in_value) { return m_document.Bool(in_value); }
    bool Int(int in_value) { return m_document.Int(in_value); }
    bool Uint(unsigned in_value) { return m_document.Uint(in_value); }
    bool Int64(int64_t in_value) { return m_document.Int64(in_value); }
    bool Uint64(uint64_t in_value) { return m_document.Uint64(in_value); }
    bool Double(double in_value) { return m_document.Double(in_value); }
    bool RawNumber(const char* in_text, rapidjson::SizeType in_length, bool in_copy) {
        return m_document.RawNumber(in_text, in_length, in_copy);
    }
    bool String(const char* in_text, rapidjson::SizeType in_length, bool in_copy) {
        return m_document.String(in_text, in_length, in_copy);
    }
    bool Key(const char* in_text, rapidjson::SizeType in_length, bool in_copy) {
        return m_document.Key(in_text, in_length, in_copy);
    }
    bool StartObject() { return open() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType in_count) {
        --m_depth;
        return m_document.EndObject(in_count);
    }
    bool StartArray() { return open() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType in_count) {
        --m_depth;
        return m_document.EndArray(in_count);
    }

private:
    bool open() {
        if (m_depth == kMaxJsonDepth) {
            m_too_deep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    rapidjson::Document& m_document;
    size_t m_depth = 0;
    bool m_too_deep = false;
};

}  // namespace

bool parse_json(const std::string& in_text, rapidjson::Document* out_document, JsonProblem* out_problem) {
    rapidjson::MemoryStream bytes(in_text.data(), in_text.size());
    rapidjson::ParseResult result;
    bool too_deep = false;
    auto parse = [&](rapidjson::Document& io_document) {
        DepthBoundHandler handler(io_document);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(bytes, handler);
        too_deep = handler.too_deep();
        return !result.IsError();
    };
    out_document->Populate(parse);
    out_problem->too_deep = too_deep;
    if (!result.IsError()) {
        // The parser reads a NUL byte as the end of the text: whatever follows one is no part
        // of a document.
        if (bytes.Tell() == in_text.size()) return true;
        out_problem->offset = bytes.Tell();
        out_problem->reason = "a NUL byte stands outside a string";
        return false;
    }
    out_problem->offset = result.Offset();
    if (too_deep) {
        out_problem->reason = "arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    } else {
        // RapidJSON's texts end in a full stop, which a one-line reason leaves to its caller.
        out_problem->reason = rapidjson::GetParseError_En(result.Code());
        if (!out_problem->reason.empty() && out_problem->reason.back() == '.') out_problem->reason.pop_back();
    }
    return false;
}

}  // namespace tool
}  // namespace dialtrove

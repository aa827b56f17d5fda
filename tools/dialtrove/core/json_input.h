// Every JSON document the tool and serve read from outside (files to load, presets, request
// bodies, uploads) goes through one parse: strict JSON, one root value, parsed iteratively (the
// nesting lives on the heap, never on the call stack) and refused beyond kMaxJsonDepth levels
// of arrays and objects, so that no document can exhaust the stack of the parser or of any
// code that walks the tree afterwards.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

namespace dialtrove {
namespace tool {

// Far deeper than any document the tool reads (a description file nests four levels), far
// shallower than a stack could be at risk.
constexpr size_t kMaxJsonDepth = 64;

struct JsonProblem {
    size_t offset = 0;    // the byte where the parse stopped
    bool too_deep = false;
    std::string reason;   // one phrase without a full stop: "Missing a comma ...", or the depth
};

// Parses in_text into *out_document. False, with *out_problem, for text that is not one JSON
// value or that nests deeper than kMaxJsonDepth.
bool parse_json(const std::string& in_text, rapidjson::Document* out_document, JsonProblem* out_problem);

}  // namespace tool
}  // namespace dialtrove

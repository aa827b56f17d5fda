// The mapping file of a channel: which MIDI message drives which control, kept as JSON in the
// user's data folder beside the presets (Vantrell/Dialtrove/midi/CHANNEL.json), or anywhere with
// --map. docs/midi.md describes its keys.
#pragma once

#include <string>
#include <vector>

#include "midi_engine.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {
namespace midi {

// The channel's mapping file in the user's data folder (it may not exist yet). ExitUsage for a
// channel name that cannot name a file, ExitBadFile when the data folder is unknown.
Outcome mapping_path(const std::string& in_channel, std::string* out_path);

// Reads a mapping file. A file that does not exist gives no mappings (*out_exists false); one
// that is not a mapping file, or an entry with a key or value the engine does not know, is
// ExitBadFile naming the file, the entry and the key.
Outcome read_mappings(const std::string& in_path, std::vector<Mapping>* out_mappings, bool* out_exists = nullptr);
Outcome parse_mappings(const std::string& in_text, const std::string& in_source, std::vector<Mapping>* out_mappings);

// The document of a list of mappings, keys in a fixed order, defaults left out.
std::string mappings_document(const std::vector<Mapping>& in_mappings);

// Writes the file whole (a temporary file renamed over it), making its folders, private to the
// user, as needed.
Outcome write_mappings(const std::string& in_path, const std::vector<Mapping>& in_mappings);

// Puts in_mapping in the list: it replaces every mapping of the same control and every mapping
// of the same message (one knob drives one control; a control has one knob).
void learn_into(const Mapping& in_mapping, std::vector<Mapping>* io_mappings);

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove

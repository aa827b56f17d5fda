// The names of a channel's named objects, made and read back in this one place: the getter,
// setter and reported segments (each with its "_mutex"), and the doorbell; and the longest channel name that
// all of them can carry on every system.
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace channel_names {

std::string getter(const std::string& in_channel);
std::string setter(const std::string& in_channel);
std::string doorbell(const std::string& in_channel);
// The segment of the values the publisher reports (made only by a publisher that reports).
std::string reported(const std::string& in_channel);
// Where the system needs a named object to wake waiting editors (Windows: a semaphore).
std::string wake(const std::string& in_channel);

// The longest channel name: the doorbell's path ("\\.\mailslot\" + name + "_knocker") must fit
// Knocker's path field, and that is the tightest of the bounds.
size_t max_length();

// The channel that the object in_object belongs to, when it is a channel's getter segment or
// doorbell (the two objects that only a channel makes); false for any other object.
bool channel_of(const std::string& in_object, std::string* out_channel);

}  // namespace channel_names
}  // namespace dialtrove

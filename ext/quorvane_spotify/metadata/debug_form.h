// The debug form of a received message as trace lines print it, on one line:
// the message's name and every set field by name ("Track { gid: ... }"),
// audio formats by their names.
#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace qs {

std::string metadata_debug_form(const google::protobuf::Message& message);

}  // namespace qs

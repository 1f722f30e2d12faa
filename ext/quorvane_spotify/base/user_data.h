// The signed-in user's part of the session, handed out as one copied value.
#pragma once

#include <string>
#include <unordered_map>

namespace qs {

// Account attributes by name, unordered ("type", "filter-explicit-content",
// "catalogue", ...).
using UserAttributes = std::unordered_map<std::string, std::string>;

struct UserData {
  std::string country;
  std::string username;
  UserAttributes user_attributes;
};

}  // namespace qs

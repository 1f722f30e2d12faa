// The bundle of services the library's engine runs on. The product's file
// answers the library's own bundle; the end-to-end test variant of the library
// is built with a file of its own in its place.
#pragma once

#include "engine/services.h"

namespace qs {

Services library_services();

}  // namespace qs

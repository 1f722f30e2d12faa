// The engine's catalogue records over the metadata layer: each record is
// fetched with `Metadata::get` through the session's service API client; the
// user's playlist list is decoded here.
//
// Errors: those of `Metadata::get`, unchanged (FailedPrecondition for an
// answer that does not decode). Threading: keeps no state.
#pragma once

#include <memory>

#include "engine/services.h"

namespace qs {

std::shared_ptr<MetadataService> metadata_service_over_layers();

}  // namespace qs

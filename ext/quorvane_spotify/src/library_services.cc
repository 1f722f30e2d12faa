/*
 * Gives the library's engine the production bundle of services.
 */
#include "src/library_services.h"

namespace qs {

Services library_services() { return production_services(); }

}  // namespace qs

/*
 * Builds a checked Date from the service's date message. It marks each of the five parts present
 * or absent, and ServiceDate's to_date applies the defaults and range checks.
 */
#include "metadata/message_date.h"

namespace qs {
namespace {

// Presence comes from the has_ bit, so an explicitly sent zero stays a present zero rather than
// reading as absent.
std::optional<std::int32_t> part(bool present, std::int32_t value) {
  return present ? std::optional<std::int32_t>(value) : std::nullopt;
}

}  // namespace

Result<Date> date_from_message(const meta::Date& message) {
  return ServiceDate{part(message.has_year(), message.year()), part(message.has_month(), message.month()),
                     part(message.has_day(), message.day()), part(message.has_hour(), message.hour()),
                     part(message.has_minute(), message.minute())}
      .to_date();
}

}  // namespace qs

#include "session/spclient/context_json.h"

#include <string>

#include <google/protobuf/util/json_util.h>

#include "base/json_reader.h"
#include "base/logging.h"
#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "base/utf8_check.h"
#include "session/spclient/log_targets.h"
#include "session/spclient/spclient_error.h"

namespace qs {

Result<spotify::player::proto::Context> parse_context(std::string_view text) {
  QS_TRY(check_utf8(text));
  if (text.empty()) return fail(spclient_error(SpClientError::kNoData));
  // The mapping's own reader is lenient: it takes raw control characters in
  // strings and reads an unknown escape as its letter. Only strict JSON goes on.
  rapidjson::BaseReaderHandler<> ignored;
  if (const auto read = read_json_events(text, ignored); !read) {
    QS_LOG_TRACE(kSpClientLogTarget, "failed parsing context: {}", text);
    return fail(json_error(json_failure_text(read)));
  }
  route_protobuf_log();
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  spotify::player::proto::Context context;
  const auto status = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(text.data(), text.size()), &context, options);
  if (!status.ok()) {
    QS_LOG_TRACE(kSpClientLogTarget, "failed parsing context: {}", text);
    return fail(protobuf_error(std::string(status.message())));
  }
  return context;
}

}  // namespace qs

#include "metadata/debug_form.h"

#include <google/protobuf/text_format.h>

#include "metadata.pb.h"
#include "metadata/audio_file.h"

namespace qs {
namespace {

// Known wire values by name, any other as its number.
class AudioFormatPrinter final : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintInt32(std::int32_t value, google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
    if (const auto format = audio_file_format_from_wire(value)) {
      const std::string_view name = audio_file_format_name(*format);
      generator->PrintString(std::string(name));
    } else {
      FastFieldValuePrinter::PrintInt32(value, generator);
    }
  }
};

const google::protobuf::TextFormat::Printer& debug_printer() {
  static const google::protobuf::TextFormat::Printer* const printer = [] {
    auto* made = new google::protobuf::TextFormat::Printer;
    made->SetSingleLineMode(true);
    // The printer owns the field printer.
    made->RegisterFieldValuePrinter(meta::AudioFile::descriptor()->FindFieldByName("format"),
                                    new AudioFormatPrinter);
    return made;
  }();
  return *printer;
}

}  // namespace

std::string metadata_debug_form(const google::protobuf::Message& message) {
  std::string fields;
  debug_printer().PrintToString(message, &fields);
  // Single-line mode ends every field with a blank, the last one included.
  return message.GetDescriptor()->name() + " { " + fields + "}";
}

}  // namespace qs

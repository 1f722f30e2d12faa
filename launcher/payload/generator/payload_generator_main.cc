// quorvane_payload_generator: builds the payload that the launcher embeds.
//
//   quorvane_payload_generator --output DIR --level N --build-id TEXT --build-time SECONDS
//       --app DIR [--library DIR]... [--extensions DIR --extension-folder FOLDER]
//       [--resources DIR]
//
// Writes DIR/payload.bin, DIR/payload.S and DIR/payload_tables.cc, each only when
// its contents changed.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "payload/generator/payload_builder.h"
#include "payload/generator/payload_emitter.h"
#include "payload/generator/payload_sources.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::launcher;

struct Options {
  fs::path output;
  // Used when --level is not given.
  int level = 3;
  std::string build_id;
  std::int64_t build_time = 0;
  fs::path app;
  std::vector<fs::path> libraries;
  fs::path extensions;
  std::string extension_folder;
  fs::path resources;
};

template <typename Number>
Number ParseNumber(std::string_view option, std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text, so "3x" fails rather than giving 3.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::runtime_error(std::string(option) + " needs a number, not " + std::string(text));
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Every option takes the next argument as its value, so an option given last with nothing
    // after it is an error.
    if (i + 1 >= argc) throw std::runtime_error(std::string(option) + " needs a value");
    const std::string_view value = argv[++i];
    // A repeated option overwrites the earlier value, except --library, which adds one more folder
    // each time.
    if (option == "--output") options.output = value;
    else if (option == "--level") options.level = ParseNumber<int>(option, value);
    else if (option == "--build-id") options.build_id = value;
    else if (option == "--build-time") options.build_time = ParseNumber<std::int64_t>(option, value);
    else if (option == "--app") options.app = value;
    else if (option == "--library") options.libraries.emplace_back(value);
    else if (option == "--extensions") options.extensions = value;
    else if (option == "--extension-folder") options.extension_folder = value;
    else if (option == "--resources") options.resources = value;
    else throw std::runtime_error("unknown option " + std::string(option));
  }
  // --extensions and --resources may be left out; their folders are then never read.
  if (options.output.empty() || options.app.empty()) throw std::runtime_error("--output and --app are required");
  if (!options.extensions.empty() && options.extension_folder.empty()) {
    throw std::runtime_error("--extensions needs --extension-folder");
  }
  return options;
}

void Generate(const Options& options) {
  PayloadSources sources;
  // Application scripts come first, then each library in command-line order; this order becomes
  // the blob order.
  sources.scripts = CollectApplicationScripts(options.app);
  for (const auto& library : options.libraries) {
    auto scripts = CollectLibraryScripts(library);
    sources.scripts.insert(sources.scripts.end(), std::make_move_iterator(scripts.begin()),
                           std::make_move_iterator(scripts.end()));
  }
  // The load-order list is looked up only under the application root.
  sources.filelist = FindFilelist(options.app);
  if (!options.extensions.empty()) sources.extensions = CollectExtensions(options.extensions, options.extension_folder);
  if (!options.resources.empty()) sources.resources = CollectResources(options.resources);

  const BuiltPayload payload = BuildPayload(sources, options.level);
  // The folder must exist before the write calls below.
  fs::create_directories(options.output);
  const fs::path payload_file = options.output / "payload.bin";
  // Each file is written only when its contents changed, so an unchanged run leaves the timestamps
  // alone.
  WriteFileIfChanged(payload_file, payload.bytes);
  // The assembler source refers to payload.bin by this path.
  WriteFileIfChanged(options.output / "payload.S", AssemblerSource(payload_file));
  WriteFileIfChanged(options.output / "payload_tables.cc",
                     TablesSource(payload, options.build_id, options.build_time));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Generate(ParseOptions(argc, argv));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane_payload_generator: %s\n", error.what());
    return 1;
  }
}

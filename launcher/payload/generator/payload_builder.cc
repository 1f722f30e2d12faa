/*
 * Builds the payload bytes in a fixed order. The scripts and the optional load-order list are
 * concatenated into one blob and compressed as the first zstd frame at position 0. The
 * uncompressed manifest follows it directly. Each resource is then compressed into its own frame
 * at a position rounded up to kResourceAlignment. BuildPayload always finishes by calling
 * CheckPayload, which decodes every frame and re-reads the manifest with the launcher's reader. A
 * payload that does not read back as recorded is therefore never returned.
 */
#include "payload/generator/payload_builder.h"

// The switch for raw literals lives in the library's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "src/launcher_failure.h"

namespace quorvane::launcher {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // The extra parentheses make this a variable definition, not a function declaration; the bad()
  // check after the read catches an error part-way through the file.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

void CheckItemSize(const std::string& what, std::uint64_t size) {
  if (size > kMaxItemSize) throw std::runtime_error(what + " is 2 GiB or larger");
}

void CheckZstd(size_t result) {
  if (ZSTD_isError(result)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
}

// Appends one zstd frame of `bytes` to `out` and returns its record. Every start
// of the launcher decodes the whole payload, so the frame is made for decoding
// speed: its literals are stored as they are, with no entropy stage to undo (a
// library that refuses the switch makes an ordinary frame).
FrameRecord AppendFrame(std::string& out, const std::string& bytes, int level) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context) throw std::runtime_error("zstd: cannot make a compression context");
  CheckZstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level));
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
  // compressBound is the worst case for this input size, so the single compress2 call below always
  // has room; the string is cut to `written` bytes on append.
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const size_t written = ZSTD_compress2(context.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
  CheckZstd(written);
  // The position is taken before appending, so it is where the frame starts in `out`. The hash
  // covers the uncompressed bytes.
  FrameRecord record{out.size(), written, bytes.size(), std::hash<std::string_view>{}(bytes)};
  out.append(frame.data(), written);
  return record;
}

std::string Decompress(const BuiltPayload& payload, const FrameRecord& frame, const std::string& what) {
  // Checked as size minus position so that position plus size cannot wrap around.
  if (frame.position > payload.bytes.size() || frame.compressed_size > payload.bytes.size() - frame.position) {
    throw std::runtime_error("self-check: frame of " + what + " lies outside the payload");
  }
  std::string bytes(frame.size == 0 ? 1 : frame.size, '\0');
  // The capacity passed is frame.size, so a frame that decodes to more than the recorded size
  // fails here instead of being cut short.
  const size_t result = ZSTD_decompress(bytes.data(), frame.size, payload.bytes.data() + frame.position,
                                        frame.compressed_size);
  if (ZSTD_isError(result) || result != frame.size) {
    throw std::runtime_error("self-check: frame of " + what + " does not decode to its recorded size");
  }
  bytes.resize(frame.size);
  if (std::hash<std::string_view>{}(bytes) != frame.content_hash) {
    throw std::runtime_error("self-check: frame of " + what + " decodes to other bytes than were compressed");
  }
  return bytes;
}

// Written as a subtraction so offset plus size cannot overflow; offset 10, size 0 in a 10-byte
// blob is inside.
bool InsideBlob(std::uint64_t offset, std::uint64_t size, std::uint64_t blob_size) {
  return offset <= blob_size && size <= blob_size - offset;
}

}  // namespace

BuiltPayload BuildPayload(const PayloadSources& sources, int level) {
  BuiltPayload payload;
  std::string blob;
  for (const auto& script : sources.scripts) {
    const std::string text = ReadFile(script.file);
    // The offset is the blob length before this script is added, so offsets are running sums:
    // scripts of 10 and 5 bytes get offsets 0 and 10.
    payload.manifest.push_back({script.name, script.path, blob.size(), text.size(), script.aliases});
    blob += text;
  }
  // Set even when there is no list, so it always marks the end of the scripts.
  payload.filelist.offset = blob.size();
  if (sources.filelist) {
    const std::string list = ReadFile(*sources.filelist);
    payload.filelist.size = list.size();
    blob += list;
  }
  // The limit applies to the whole blob, not to each script alone.
  CheckItemSize("the script blob", blob.size());

  // payload.bytes is still empty, so the blob frame lands at position 0 and the manifest follows
  // it with no padding.
  payload.blob = AppendFrame(payload.bytes, blob, level);
  const std::string manifest = WriteEmbeddedManifest(payload.manifest, payload.filelist);
  payload.manifest_position = payload.bytes.size();
  payload.manifest_size = manifest.size();
  payload.bytes += manifest;

  payload.extensions = sources.extensions;
  for (const auto& resource : sources.resources) {
    const std::string contents = ReadFile(resource.file);
    CheckItemSize("resource " + resource.name, contents.size());
    // Rounds up with zero padding: a payload of 13 bytes grows to 16 before the next frame.
    payload.bytes.resize((payload.bytes.size() + kResourceAlignment - 1) / kResourceAlignment * kResourceAlignment);
    payload.resources.push_back({resource.name, AppendFrame(payload.bytes, contents, level)});
  }
  CheckPayload(payload);
  return payload;
}

void CheckPayload(const BuiltPayload& payload) {
  // Decoding the blob first gives its real size, which the range checks below compare against.
  const std::string blob = Decompress(payload, payload.blob, "the script blob");
  if (payload.manifest_position > payload.bytes.size() ||
      payload.manifest_size > payload.bytes.size() - payload.manifest_position) {
    throw std::runtime_error("self-check: the manifest lies outside the payload");
  }
  std::size_t index = 0;
  std::uint64_t covered = 0;
  std::optional<FilelistRange> list;
  try {
    list = ParseEmbeddedManifest(
      reinterpret_cast<const unsigned char*>(payload.bytes.data() + payload.manifest_position),
      payload.manifest_size, [&](const ManifestEntry& entry) {
        if (index >= payload.manifest.size()) throw std::runtime_error("self-check: manifest has extra entries");
        const ManifestRecord& expected = payload.manifest[index++];
        const bool same_aliases = std::equal(entry.aliases.begin(), entry.aliases.end(), expected.aliases.begin(),
                                             expected.aliases.end());
        if (entry.name != expected.name || entry.path != expected.path || entry.offset != expected.offset ||
            entry.size != expected.size || !same_aliases) {
          throw std::runtime_error("self-check: manifest entry " + expected.path + " reads back differently");
        }
        // Each entry must start exactly where the previous one ended, so the blob has no gaps or
        // overlaps.
        if (!InsideBlob(entry.offset, entry.size, blob.size()) || entry.offset != covered) {
          throw std::runtime_error("self-check: manifest entry " + expected.path + " does not lie in blob order");
        }
        covered = entry.offset + entry.size;
      });
  } catch (const LauncherFailure& failure) {
    // Turns the reader's failure into the same exception type as the other self-check errors.
    throw std::runtime_error("self-check: " + failure.Text());
  }
  if (index != payload.manifest.size()) throw std::runtime_error("self-check: manifest lacks entries");
  // A range of size 0 counts as no list, whatever its offset. BuildPayload sets that offset to the
  // blob end even when there is no list.
  const FilelistRange expected_list = payload.filelist.size == 0 ? FilelistRange{} : payload.filelist;
  const FilelistRange read_list = list.value_or(FilelistRange{});
  if (read_list != expected_list) throw std::runtime_error("self-check: load-order list reads back differently");
  // The list must start where the last script ended and must end at the blob end. For example,
  // scripts of 10 and 5 bytes give covered 15, so a 7-byte list means a 22-byte blob.
  if (payload.filelist.offset != covered || !InsideBlob(payload.filelist.offset, payload.filelist.size, blob.size()) ||
      covered + payload.filelist.size != blob.size()) {
    throw std::runtime_error("self-check: the load-order list is not the blob's last item");
  }
  for (const auto& resource : payload.resources) {
    if (resource.frame.position % kResourceAlignment != 0) {
      throw std::runtime_error("self-check: resource " + resource.name + " is not aligned");
    }
    // The decoded bytes are discarded; the call only checks the range, size and hash.
    Decompress(payload, resource.frame, "resource " + resource.name);
  }
}

}  // namespace quorvane::launcher

/*
 * Parses the framing of one Mercury packet and grows a per-message assembly from successive
 * packets until the message can be decoded. read_mercury_head peels the sequence, flags and part
 * count off a payload and leaves the part bytes as an unread span. add_mercury_parts reads those
 * parts into a MercuryAssembly, joining a part split across packets onto the held partial one.
 * finish_mercury_message turns the collected parts into a MercuryResponse. Every read goes through
 * PayloadReader, whose accessors return nullopt instead of reading past the end.
 */
#include "session/core/mercury_message.h"

#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/parse_error.h"
#include "base/proto_parse.h"
#include "mercury.pb.h"
#include "session/core/mercury_error.h"

namespace qs {
namespace {

// Reads big-endian fields from the front of a payload.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Each accessor consumes what it returns by narrowing bytes_; on a short buffer it returns
  // nullopt and consumes nothing.
  std::optional<std::uint8_t> u8() {
    if (bytes_.empty()) return std::nullopt;
    const std::uint8_t value = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return value;
  }
  std::optional<std::uint16_t> u16() {
    if (bytes_.size() < 2) return std::nullopt;
    // Big-endian: bytes 0x01 0x02 give 0x0102, which is 258. The shift happens in int after
    // promotion, so the high byte is kept.
    const auto value = static_cast<std::uint16_t>(bytes_[0] << 8 | bytes_[1]);
    bytes_ = bytes_.subspan(2);
    return value;
  }
  // Returns a view into the caller's buffer, not a copy; a count of zero gives an empty span and
  // succeeds.
  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    if (bytes_.size() < count) return std::nullopt;
    auto taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
  }
  std::span<const std::uint8_t> rest() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Every failure in this file is reported as a malformed packet, with `what` as the detail.
Error malformed(std::string what) { return mercury_error(MercuryErrorCase::kMalformedPacket, std::move(what)); }

}  // namespace

// Each field is checked before the next is read, so a payload that stops anywhere fails with the
// name of the first missing field.
Result<MercuryPacketHead> read_mercury_head(std::span<const std::uint8_t> payload) {
  PayloadReader reader(payload);
  const auto sequence_length = reader.u16();
  if (!sequence_length) return fail(malformed("no sequence length"));
  const auto sequence = reader.take(*sequence_length);
  if (!sequence) return fail(malformed("sequence longer than the packet"));
  const auto flags = reader.u8();
  if (!flags) return fail(malformed("no flags"));
  const auto part_count = reader.u16();
  if (!part_count) return fail(malformed("no part count"));
  // The sequence is copied out, but `parts` still points into `payload`, which must outlive the
  // head until add_mercury_parts has read it.
  return MercuryPacketHead{MercuryBytes(sequence->begin(), sequence->end()), *flags, *part_count, reader.rest()};
}

Result<void> add_mercury_parts(MercuryAssembly& assembly, const MercuryPacketHead& head) {
  // The first part of a packet continues an unfinished one rather than adding one.
  const std::size_t continued = assembly.partial && head.part_count > 0 ? 1 : 0;
  // Counts the parts the message would have afterwards, with a held partial counting as one. With
  // 3 finished parts, a partial and a packet of 2 parts: 3 + 1 + 2 - 1 = 5, because the first of
  // the 2 only completes the partial.
  const std::size_t part_total =
      assembly.parts.size() + (assembly.partial ? 1 : 0) + head.part_count - continued;
  if (part_total > kMaxMercuryMessageParts) {
    return fail(malformed(fmt::format("message of more than {} parts", kMaxMercuryMessageParts)));
  }
  // First pass: it only reads and measures, so any failure below returns before the assembly is
  // touched.
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(head.part_count);
  std::size_t byte_total = assembly.bytes;
  PayloadReader reader(head.parts);
  // Bytes left over after the announced parts are not looked at.
  for (std::uint16_t i = 0; i < head.part_count; ++i) {
    const auto length = reader.u16();
    if (!length) return fail(malformed("fewer parts than announced"));
    const auto bytes = reader.take(*length);
    if (!bytes) return fail(malformed("part longer than the packet"));
    parts.push_back(*bytes);
    // assembly.bytes already includes the partial part, so bytes later appended to it are counted
    // once.
    byte_total += bytes->size();
  }
  if (byte_total > kMaxMercuryMessageBytes) {
    return fail(malformed(fmt::format("message of more than {} bytes", kMaxMercuryMessageBytes)));
  }
  assembly.bytes = byte_total;
  // Second pass: it cannot fail, and the spans still point into head.parts.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the first iteration can find a partial; it is moved out and reset here, so every later
    // part starts empty.
    MercuryBytes part = assembly.partial ? std::move(*assembly.partial) : MercuryBytes();
    assembly.partial.reset();
    part.insert(part.end(), parts[i].begin(), parts[i].end());
    // Only the exact value 2 keeps the packet's last part open. With one part and flags 2, the
    // merged partial is held again for the next packet.
    if (head.flags == kMercuryFlagPartial && i + 1 == parts.size()) {
      assembly.partial = std::move(part);
    } else {
      assembly.parts.push_back(std::move(part));
    }
  }
  return {};
}

// fmt's range support prints each payload part as a list of numbers; the doubled braces print
// literal ones.
std::string MercuryResponse::debug() const {
  return fmt::format("MercuryResponse {{ uri: {}, status_code: {}, payload: {} }}", debug_quote(uri), status_code,
                     payload);
}

// Takes the assembly by value so that its parts can be moved into the response.
Result<MercuryResponse> finish_mercury_message(MercuryAssembly assembly) {
  if (assembly.parts.empty()) return fail(malformed("completed message without parts"));
  mercury::MercuryHeader header;
  // The first part is the header; a decoding failure becomes a protobuf error carrying the
  // parser's text.
  if (auto failure = parse_proto(header, assembly.parts.front())) return fail(protobuf_error(failure->text));
  MercuryResponse response;
  response.uri = header.uri();
  response.status_code = header.status_code();
  // The parts after the header are moved into the payload; a message holding only a header gives
  // an empty payload.
  response.payload.assign(std::make_move_iterator(assembly.parts.begin() + 1),
                          std::make_move_iterator(assembly.parts.end()));
  return response;
}

}  // namespace qs

// The unit the player writes to the sink: decoded samples (interleaved stereo
// at 44.1 kHz, scaled in place by normalisation) or undecoded bytes handed on
// in passthrough. The packet owns its vector and is moved to the sink.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace qs {

struct AudioPacket {
  using Samples = std::vector<double>;
  using Raw = std::vector<std::uint8_t>;

  std::variant<Samples, Raw> data;
  // The generation of the Load or Seek the player had taken when it decoded this.
  std::uint64_t generation = 0;

  bool is_empty() const {
    return std::visit([](const auto& values) { return values.empty(); }, data);
  }
};

}  // namespace qs

// The converter the player lends the sink with every packet, and its optional
// ditherer. The sink of this system converts samples itself, so the
// ditherer's noise is never drawn; only its name is logged.
//
// Threading: the player thread alone uses a converter after creation.
#pragma once

#include <memory>
#include <random>
#include <string_view>

namespace qs {

class Ditherer {
 public:
  virtual ~Ditherer() = default;
  virtual std::string_view name() const = 0;
  // The next dither value.
  virtual double noise() = 0;
};

// Triangular noise on [-1, 1] with its peak at 0: the sum of two uniform
// draws on [-0.5, 0.5].
class TpdfDitherer final : public Ditherer {
 public:
  TpdfDitherer();
  std::string_view name() const override { return "tpdf"; }
  double noise() override;

 private:
  std::mt19937_64 generator_;
  std::uniform_real_distribution<double> half_{-0.5, 0.5};
};

using DithererConstructor = std::unique_ptr<Ditherer> (*)();
std::unique_ptr<Ditherer> make_tpdf_ditherer();

class Converter {
 public:
  // Builds the ditherer when a constructor is given and logs its name.
  explicit Converter(DithererConstructor ditherer);

  Ditherer* ditherer() const { return ditherer_.get(); }

 private:
  std::unique_ptr<Ditherer> ditherer_;
};

}  // namespace qs

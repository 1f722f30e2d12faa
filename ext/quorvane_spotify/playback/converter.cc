/*
 * Builds the converter and its optional TPDF ditherer, logging the ditherer's name once.
 */
#include "playback/converter.h"

#include "base/logging.h"
#include "playback/log_targets.h"

namespace qs {

// Seeded from std::random_device, so each ditherer draws a different sequence.
TpdfDitherer::TpdfDitherer() : generator_(std::random_device{}()) {}

double TpdfDitherer::noise() { return half_(generator_) + half_(generator_); }

std::unique_ptr<Ditherer> make_tpdf_ditherer() { return std::make_unique<TpdfDitherer>(); }

Converter::Converter(DithererConstructor ditherer) {
  // A null constructor leaves no ditherer and logs nothing.
  if (ditherer == nullptr) return;
  ditherer_ = ditherer();
  QS_LOG_INFO(kConvertLogTarget, "Converting with ditherer: {}", ditherer_->name());
}

}  // namespace qs

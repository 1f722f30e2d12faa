// The block every DSP benchmark of this program works in: 10 ms at 48 kHz.
#pragma once

inline constexpr int kRate = 48000;
inline constexpr int kBlock = 480;

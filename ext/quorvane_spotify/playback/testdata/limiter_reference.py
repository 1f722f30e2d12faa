#!/usr/bin/env python3
"""Computes the limiter's expected outputs for normalisation_test.cc with the
formulas written out by hand: a full-scale square (+1 on even frames, -1 on odd
ones, both channels), 88200 samples, factor 1, volume 1, threshold -2 dBFS,
knee 5 dB, attack 5 ms and release 100 ms at 88200 samples a second."""
import math
import sys

threshold, knee = -2.0, 5.0
attack = math.exp(-1.0 / (0.005 * 88200.0))
release = math.exp(-1.0 / (0.100 * 88200.0))
tiny = sys.float_info.min
integrator, peak, channel = [0.0, 0.0], [0.0, 0.0], 0
out = []
for j in range(88200):
    s = 1.0 if (j // 2) % 2 == 0 else -1.0
    x = s * 1.0 + tiny
    bias = 20.0 * math.log10(abs(x)) - threshold
    k = 2.0 * bias
    if k < -knee:
        db = 0.0
    elif abs(k) <= knee:
        db = (k + knee) * (k + knee) * (1.0 / (8.0 * knee))
    else:
        db = bias
    c = channel
    channel = 1 - c
    integrator[c] = max(db, release * integrator[c] + (1.0 - release) * db)
    peak[c] = attack * peak[c] + (1.0 - attack) * integrator[c]
    gain = math.pow(10.0, max(peak[0], peak[1]) / -20.0)
    out.append(x * (gain * 1.0))
for index in (0, 2, 88199):
    print(index, repr(out[index]))

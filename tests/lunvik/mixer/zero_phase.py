# The band split's reference: the cookbook biquad (Q = 1/sqrt(2)) run with
# scipy.signal.lfilter forward, then over the reversed result, reversed back.
# argv: one or more jobs of five: input (float64 raw), output, cutoff Hz,
# sample rate, "low" or "high". Several jobs share one start of Python and
# SciPy, which costs more than the filtering.
import math
import sys

import numpy as np
from scipy.signal import lfilter



def split(source, target, cutoff, rate, kind):
    fn = max(float(cutoff) / float(rate), 0.00001)
    om = 2 * math.pi * (0.49 if fn >= 0.49 else fn)
    alpha = math.sin(om) / math.sqrt(2)
    c = math.cos(om)
    if kind == "low":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    else:
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    x = np.fromfile(source, dtype=np.float64)
    y = lfilter(b, a, x)
    y = lfilter(b, a, y[::-1])[::-1]
    np.ascontiguousarray(y, dtype=np.float64).tofile(target)


args = sys.argv[1:]
if not args or len(args) % 5:
    sys.exit("usage: zero_phase.py (input output cutoff rate low|high)...")
for at in range(0, len(args), 5):
    split(*args[at:at + 5])

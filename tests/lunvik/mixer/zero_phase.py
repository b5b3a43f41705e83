# The band split's reference: the cookbook biquad (Q = 1/sqrt(2)) run with
# scipy.signal.lfilter forward, then over the reversed result, reversed back.
# argv: input (float64 raw), output, cutoff Hz, sample rate, "low" or "high".
import math
import sys

import numpy as np
from scipy.signal import lfilter

source, target, cutoff, rate, kind = sys.argv[1:6]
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

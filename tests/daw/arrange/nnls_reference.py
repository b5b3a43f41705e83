"""Solves each system of a JSON list with scipy.optimize.nnls.

Input (argv[1]): [{"m": [[row], ...], "y": [...]}, ...]. Output (stdout):
one line of JSON, [{"x": [...], "fit": f}, ...], where fit is the cosine of
y and m·x as the arrangement scores it: (x·mᵀy) / (|y| |m·x|), 0 when either
is 0.
"""
import json
import sys

import numpy as np
from scipy.optimize import nnls

systems = json.load(open(sys.argv[1]))
out = []
for system in systems:
    m = np.array(system["m"], dtype=float)
    y = np.array(system["y"], dtype=float)
    x, _ = nnls(m, y, maxiter=1000)
    a = m.T @ m
    b = m.T @ y
    e = float(y @ y)
    q = float(x @ a @ x)
    fit = float(x @ b) / (np.sqrt(e) * np.sqrt(q)) if q > 0 and e > 0 else 0.0
    out.append({"x": [float(v) for v in x], "fit": fit})
print(json.dumps(out))

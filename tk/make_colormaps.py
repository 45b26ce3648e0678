#!/usr/bin/python3
# Writes tk/colormaps.cc from matplotlib's published colormap data
# (Debian: python3-matplotlib).  Run from the top of the tree:
#     /usr/bin/python3 tk/make_colormaps.py > tk/colormaps.cc
# Each map is sampled at 256 evenly spaced points, as matplotlib's own
# 256-entry lookup tables are, and each component is rounded to the
# nearest of 0..255.
import math
import numpy as np
from matplotlib import colormaps

def table(name):
    rgb = colormaps[name](np.arange(256))[:, :3]
    return [[int(math.floor(c * 255.0 + 0.5)) for c in row] for row in rgb]

out = []
out.append("""// The colormaps of orvex::tk::put, 256 entries each (written by
// tk/make_colormaps.py; do not edit by hand).
//
// Source: matplotlib's published colormap data.  viridis and magma are the
// 256-entry lists of matplotlib's _cm_listed.py (Stefan van der Walt and
// Nathaniel J. Smith, released to the public domain under CC0).  coolwarm
// is Kenneth Moreland's diverging map ("Diverging Color Maps for Scientific
// Visualization", 2009) as matplotlib defines it in _cm.py (33 control
// points), interpolated linearly at 256 evenly spaced points as matplotlib
// does.  Every component is rounded to the nearest of 0..255.
#include "colormaps.h"

namespace orvextk {
""")
for name in ["viridis", "magma", "coolwarm"]:
    out.append("const unsigned char k%s[256][3] = {" % name.capitalize())
    t = table(name)
    for i in range(0, 256, 4):
        out.append("    " + " ".join("{%d, %d, %d}," % tuple(t[j]) for j in range(i, i + 4)))
    out.append("};\n")
out.append("}  // namespace orvextk")
print("\n".join(out))

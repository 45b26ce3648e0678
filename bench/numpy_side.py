#!/usr/bin/env python3
"""The numpy side of orvex_bench: times the numpy twin of a workload.

orvex_bench starts this script once per BLAS configuration and keeps it
running.  The first line it prints is "ready <numpy version>", or "absent
<reason>" when numpy cannot be imported.  Then it reads one request per line
from standard input, tab-separated:

    <twin> <reps> <inner> key=value ...

and answers each with "ok <median seconds per call>" or "error <message>".
A twin has a setup (untimed, once), an optional preparation (untimed, before
the warm-up and before every timed repetition) and a step (timed, <inner>
calls per repetition); the step is the numpy one-liner a numpy user would
write for the workload, writing into an existing array wherever the Orvex
command writes into an existing tensor.  Every twin gets one untimed warm-up
call before its timed repetitions.
"""
import os
import statistics
import sys
import time

try:
    import numpy as np
    np.__version__, np.float64   # a directory named numpy is not numpy
except Exception as exc:  # ImportError, or a broken installation
    print("absent", "cannot import numpy:", str(exc).splitlines()[0] if str(exc) else type(exc).__name__)
    sys.stdout.flush()
    sys.exit(0)


def rng():
    return np.random.default_rng(88172645463325252)


def unit(n, shape=None, dtype=np.float64):
    """Uniform values in [-1, 1), like the values the benchmark fills in."""
    v = rng().random(n) * 2.0 - 1.0
    if shape is not None:
        v = v.reshape(shape)
    return v.astype(dtype, copy=False)


def ints(shape):
    return rng().integers(-1000, 1001, size=shape, dtype=np.int32)


def signed(n):
    return rng().random(n) * 20.0 - 10.0


def ascii_values(n):
    g = rng()
    return (g.random(n) * 2.0 - 1.0) * np.power(10.0, g.integers(-20, 20, size=n).astype(np.float64))


DTYPES = {"double": np.float64, "float": np.float32, "int": np.int32,
          "byte": np.uint8}


def twin_add(p):
    n = int(p["n"])
    a = 0.5 * (np.arange(n) % 1000).astype(np.float64)
    b = np.full(n, 1.25)
    return None, lambda: np.add(a, b, out=a)


def twin_scale(p):
    n = int(p["n"])
    a = 0.5 * (np.arange(n) % 1000).astype(np.float64)
    return None, lambda: np.multiply(a, 2, out=a)


def twin_convert(p):
    n = int(p["n"])
    src, dst = p["from"], p["to"]
    if src == "int":
        b = (np.arange(n, dtype=np.int64) * 7 - n).astype(np.int32)
    elif dst == "byte":
        b = 0.7 * (np.arange(n) % 1000) - 100.0
    else:
        b = np.full(n, 1.25)
    a = np.zeros(n, dtype=DTYPES[dst])
    if dst == "byte":
        return None, lambda: np.copyto(a, b, casting="unsafe")
    return None, lambda: np.copyto(a, b)


def twin_copy2(p):
    m = int(p["m"])
    src = unit(m * m, (m, m))
    t = np.zeros((m, m))
    return None, lambda: np.copyto(t, src)


def twin_column_add(p):
    m = int(p["m"])
    a = np.zeros((m, m))
    col = int(p["col"])

    def step():
        a[:, col] += 1
    return None, step


def twin_all_equal(p):
    a = np.full(int(p["n"]), 3.0)
    return None, lambda: (a == 3).all()


def twin_greater(p):
    a = signed(int(p["n"]))
    m = np.zeros(a.size, dtype=np.uint8)
    return None, lambda: np.greater(a, 0, out=m)


def twin_minmax(p):
    a = signed(int(p["n"]))
    return None, lambda: (a.min(), a.max())


def twin_stats(p):
    a = signed(int(p["n"]))
    return None, lambda: (a.sum(), a.mean(), a.min(), a.max(), a.std())


def twin_rowsum(p):
    m = int(p["m"])
    a = unit(m * m, (m, m))
    r = np.zeros(m)
    return None, lambda: a.sum(axis=1, out=r)


def twin_colmax(p):
    m = int(p["m"])
    a = unit(m * m, (m, m))
    c = np.zeros(m)
    return None, lambda: a.max(axis=0, out=c)


def twin_sqrt(p):
    x = np.abs(unit(int(p["n"])))
    y = np.zeros(x.size)
    return None, lambda: np.sqrt(x, out=y)


def restoring(p):
    saved = signed(int(p["n"]))
    a = saved.copy()
    return a, lambda: np.copyto(a, saved)


def twin_clip(p):
    a, prep = restoring(p)
    lo, hi = float(p["lo"]), float(p["hi"])
    return prep, lambda: np.clip(a, lo, hi, out=a)


def twin_take(p):
    a, prep = restoring(p)
    table = np.arange(1.0, 1.0 + int(p["entries"]))
    return prep, lambda: np.take(table, a.astype(np.intp), mode="clip", out=a)


def twin_arange(p):
    a = signed(int(p["n"]))

    def step():
        a[:] = np.arange(a.size)
    return None, step


def twin_matmul(p):
    s = int(p["n"])
    dt = DTYPES[p["dtype"]]
    if dt == np.int32:
        a, b = ints((s, s)), ints((s, s))
    else:
        a, b = unit(s * s, (s, s), dt), unit(s * s, (s, s), dt)[::-1].copy()
    c = np.zeros((s, s), dtype=dt)
    return None, lambda: np.matmul(a, b, out=c)


def twin_einsum(p):
    ni, nj, nk, nl = (int(p[k]) for k in ("i", "j", "k", "l"))
    a = unit(ni * nj * nk, (ni, nj, nk))
    b = unit(nj * nl, (nj, nl))
    c = np.zeros((ni, nk, nl))
    return None, lambda: np.einsum("ijk,jl->ikl", a, b, out=c, optimize=True)


def twin_trace(p):
    m = int(p["m"])
    a = unit(m * m, (m, m))
    t = np.zeros(())
    return None, lambda: np.trace(a, out=t)


def twin_tolist(p):
    a = unit(int(p["n"]))
    return None, a.tolist


def twin_array(p):
    values = (rng().random(int(p["n"])) * 2.0).tolist()
    return None, lambda: np.array(values)


def twin_tofile(p):
    a = unit(int(p["n"]))
    path = p["path"]
    return None, lambda: a.tofile(path)


def twin_fromfile(p):
    path, offset = p["path"], int(p["offset"])
    dt = DTYPES[p["dtype"]]
    shape = tuple(int(x) for x in p["shape"].split(","))
    return None, lambda: np.fromfile(path, dtype=dt, offset=offset).reshape(shape)


def twin_savetxt(p):
    a = ascii_values(int(p["n"]))
    path = p["path"]
    return None, lambda: np.savetxt(path, a, fmt="%25.17g")


def twin_loadtxt(p):
    path, skip = p["path"], int(p["skip"])
    return None, lambda: np.loadtxt(path, skiprows=skip)


def twin_loadcsv(p):
    path = p["path"]
    return None, lambda: np.loadtxt(path, delimiter=",")


def twin_savecsv(p):
    a = ascii_values(int(p["n"])).reshape(-1, int(p["cols"]))
    path = p["path"]
    return None, lambda: np.savetxt(path, a, delimiter=",")


def twin_fromtext(p):
    """A P2 image: the header lines skipped, then every number of the file."""
    path, lines = p["path"], int(p["lines"])
    shape = tuple(int(x) for x in p["shape"].split(","))

    def step():
        with open(path, "rb") as f:
            for _ in range(lines):
                f.readline()
            return np.fromfile(f, dtype=np.uint8, sep=" ").reshape(shape)
    return None, step


def matrix(p):
    return unit(int(p["rows"]) * int(p["cols"]), (int(p["rows"]), int(p["cols"])))


def twin_transpose(p):
    m = matrix(p)
    box = [m]

    def step():
        box[0] = np.ascontiguousarray(box[0].T)
    return None, step


def twin_flip(p):
    m = matrix(p)

    def step():
        m[:] = m[:, ::-1]
    return None, step


def twin_swap(p):
    m = matrix(p)

    def step():
        m[[0, 1]] = m[[1, 0]]
    return None, step


def twin_delete(p):
    m = matrix(p)
    rows = np.arange(0, m.shape[0], 2)
    return None, lambda: np.delete(m, rows, axis=0)


def twin_append(p):
    m = matrix(p)
    add = int(p["add"])
    return None, lambda: np.concatenate((m, np.zeros((add, m.shape[1]))))


def twin_add_loop(p):
    runs = int(p["runs"])
    a, b = unit(3), unit(3)[::-1].copy()
    c = np.zeros(3)

    def step():
        for _ in range(runs):
            np.add(a, b, out=c)
    return None, step


def twin_npy_save(p):
    """numpy.save to a new file each time, as the Orvex side writes one."""
    a = unit(int(p["n"]))
    path = p["path"]

    def prep():
        if os.path.exists(path):
            os.remove(path)
    return prep, lambda: np.save(path, a)


def twin_npy_load(p):
    path = p["path"]
    return None, lambda: np.load(path)


def twin_npy_mmap(p):
    path = p["path"]
    return None, lambda: np.load(path, mmap_mode="r+")


TWINS = {
    "add": twin_add, "scale": twin_scale, "convert": twin_convert,
    "copy2": twin_copy2, "column_add": twin_column_add,
    "all_equal": twin_all_equal, "greater": twin_greater,
    "minmax": twin_minmax, "stats": twin_stats, "clip": twin_clip, "take": twin_take,
    "arange": twin_arange, "matmul": twin_matmul, "einsum": twin_einsum,
    "trace": twin_trace, "tolist": twin_tolist, "array": twin_array,
    "tofile": twin_tofile, "fromfile": twin_fromfile,
    "savetxt": twin_savetxt, "loadtxt": twin_loadtxt,
    "loadcsv": twin_loadcsv, "savecsv": twin_savecsv,
    "fromtext": twin_fromtext, "transpose": twin_transpose,
    "flip": twin_flip, "swap": twin_swap, "delete": twin_delete,
    "append": twin_append, "add_loop": twin_add_loop,
    "npy_save": twin_npy_save, "npy_load": twin_npy_load, "npy_mmap": twin_npy_mmap,
    "rowsum": twin_rowsum, "colmax": twin_colmax, "sqrt": twin_sqrt,
}


# The twin of the last request, kept while the same twin is asked for
# again: the benchmark asks for one repetition at a time, between its own,
# so that both sides are timed under the same conditions of the machine.
kept = {"key": None, "prep": None, "step": None}


def measure(fields):
    name, reps, inner = fields[0], int(fields[1]), int(fields[2])
    params = dict(f.split("=", 1) for f in fields[3:])
    if name not in TWINS:
        raise ValueError("no numpy twin named " + name)
    key = (name, inner, tuple(fields[3:]))
    if kept["key"] == key:
        # A later turn: the benchmark's own calls ran in between.
        prep, step = kept["prep"], kept["step"]
        if prep:
            prep()
        step()   # untimed
    else:
        forget()
        prep, step = TWINS[name](params)
        if prep:
            prep()
        step()   # warm-up, untimed
        kept.update(key=key, prep=prep, step=step)
    times = []
    for _ in range(reps):
        if prep:
            prep()
        t0 = time.perf_counter()
        for _ in range(inner):
            step()
        times.append((time.perf_counter() - t0) / inner)
    return statistics.median(times)


def forget():
    kept.update(key=None, prep=None, step=None)


def main():
    print("ready", np.__version__)
    sys.stdout.flush()
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        if line == "forget":
            forget()
            print("ok")
            sys.stdout.flush()
            continue
        try:
            sec = measure(line.split("\t"))
            print("ok %.9g" % sec)
        except Exception as exc:
            msg = " ".join(str(exc).split()) or type(exc).__name__
            print("error", msg[:200])
        sys.stdout.flush()


if __name__ == "__main__":
    main()

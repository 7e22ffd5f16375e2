"""Helpers shared by the tests of the custom plugins (the plugins on the
frame of custom_frame.hpp): running a plugin through Polars, random bars,
calling a plugin's exports directly, and running the core a plugin runs
through the test-only export norvalis_custom_core."""

import ctypes as C
import math

import numpy as np
import polars as pl
import pytest

from norvalis.plugins import plugin
from test_classic_classes import bits
from test_plugin_protocol import (ARRAY_RELEASE, COMPUTE_ARGS, LIB, SCHEMA_RELEASE, SERIES_RELEASE, ArrowArray,
                                  ArrowSchema, SeriesExport, last_error)

NAN = math.nan
DBL_MAX = 1.7976931348623157e308


# ---- running through Polars --------------------------------------------------

def run(name, data, *cols, **kwargs):
    """The plugin over the columns `cols` of `data` (a dict of lists or a
    DataFrame): a list of values, or of tuples (nested for nested structs)
    for a struct result."""
    df = data if isinstance(data, pl.DataFrame) else pl.DataFrame(data)
    out = df.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
    if out.dtype == pl.Struct:
        flat = lambda v: tuple(flat(x) for x in v.values()) if isinstance(v, dict) else v
        return [flat(r) for r in out.to_list()]
    return out.to_list()


def f64(**cols):
    return pl.DataFrame({k: pl.Series(v, dtype=pl.Float64) for k, v in cols.items()})


def assert_same(got, want, rel=0.0):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if rel == 0.0:
            assert bits(g) == bits(w), (i, g, w)
        else:
            for a, b in zip(g if isinstance(g, tuple) else (g,), w if isinstance(w, tuple) else (w,)):
                assert (math.isnan(a) and math.isnan(b)) or a == pytest.approx(b, rel=rel, abs=1e-12), (i, g, w)


def fields_of(s):
    """One list per output field (None for null)."""
    if s.dtype == pl.Struct:
        return [s.struct.field(f).to_list() for f in s.struct.fields]
    return [s.to_list()]


def same_value(a, b):
    return (a is None and b is None) or (
        a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


def run_columns(name, columns, **kw):
    """The plugin over float columns (None for null); one list per field."""
    frame = pl.DataFrame({f"x{j}": pl.Series(c, dtype=pl.Float64) for j, c in enumerate(columns)})
    return fields_of(frame.select(plugin(name, *frame.columns, **kw).alias("y"))["y"])


def same_lists(a, b):
    """Lists of values (or of lists) equal row for row, NaN matching NaN."""
    assert len(a) == len(b), (a, b)
    for x, y in zip(a, b):
        if isinstance(x, list):
            same_lists(x, y)
        else:
            assert same_value(x, y), (a, b)


def same(got, want, rel=1e-12):
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        if w is None or (isinstance(w, float) and math.isnan(w)):
            assert same_value(g, w), (got, want)
        else:
            assert g == pytest.approx(w, rel=rel, abs=1e-12), (got, want)


# ---- random bars ---------------------------------------------------------------

N = 4000


def random_frame(seed, null_rate=0.01, nan_rate=0.01):
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    o = c * (1 + rng.normal(0, 0.003, N))
    h = np.maximum(o, c) * (1 + rng.random(N) * 0.01)
    low = np.minimum(o, c) * (1 - rng.random(N) * 0.01)
    v = np.floor(rng.random(N) * 1e4)
    cols = {"o": o, "h": h, "l": low, "c": c, "v": v, "r": rng.normal(0, 0.01, N)}
    out = {}
    for k, x in cols.items():
        x = x.tolist()
        for i in np.flatnonzero(rng.random(N) < nan_rate):
            x[i] = NAN
        for i in np.flatnonzero(rng.random(N) < null_rate):
            x[i] = None
        out[k] = pl.Series(x, dtype=pl.Float64)
    out["a"] = pl.Series([None if u < null_rate else bool(u < 0.03) for u in rng.random(N)], dtype=pl.Boolean)
    return pl.DataFrame(out)


# ---- the exports themselves ----------------------------------------------------

class Col:
    """One host series record of Float64 ("g"), UInt32 ("I"), Int64 ("l")
    or Boolean ("b") values in one chunk, None for null."""

    def __init__(self, values, fmt="g", name="x"):
        self.keep = []
        n = len(values)
        if fmt == "b":
            data = bytearray((n + 7) // 8 or 1)
            for i, v in enumerate(values):
                if v:
                    data[i // 8] |= 1 << (i % 8)
            data = (C.c_uint8 * len(data)).from_buffer(data)
        else:
            ctype = {"g": C.c_double, "I": C.c_uint32, "l": C.c_int64}[fmt]
            data = (ctype * max(1, n))(*[0 if v is None else v for v in values])
        bits = bytearray((n + 7) // 8 or 1)
        for i, v in enumerate(values):
            if v is not None:
                bits[i // 8] |= 1 << (i % 8)
        valid = (C.c_uint8 * len(bits)).from_buffer(bits)
        nulls = sum(v is None for v in values)
        bufs = (C.c_void_p * 2)(C.addressof(valid) if nulls else None, C.addressof(data))
        self.array = ArrowArray(length=n, null_count=nulls, offset=0, n_buffers=2, buffers=C.cast(bufs, C.POINTER(C.c_void_p)))
        self.array.release = ARRAY_RELEASE(lambda p: setattr(p.contents, "release", ARRAY_RELEASE()))
        self.schema = ArrowSchema(format=fmt.encode(), name=name.encode(), flags=2)
        self.schema.release = SCHEMA_RELEASE(lambda p: None)
        ptrs = (C.POINTER(ArrowArray) * 1)(C.pointer(self.array))
        self.record = SeriesExport(field=C.pointer(self.schema), arrays=ptrs, len=1)
        self.record.release = SERIES_RELEASE(lambda p: setattr(p.contents, "release", SERIES_RELEASE()))
        self.keep += [data, bits, valid, bufs, ptrs, self.array.release, self.schema.release, self.record.release]


def export(name, cols, kwargs_bytes):
    arr = (SeriesExport * max(1, len(cols)))(*[c.record for c in cols])
    slot = SeriesExport()
    fn = getattr(LIB, "_polars_plugin_" + name)
    fn.argtypes = COMPUTE_ARGS
    fn(arr, len(cols), kwargs_bytes, len(kwargs_bytes), C.byref(slot), None)
    return slot


def describe(schema):
    kids = C.cast(schema.children, C.POINTER(C.POINTER(ArrowSchema)))
    return (schema.name.decode(), schema.format.decode(), [kids[i].contents.name.decode() for i in range(schema.n_children)])


def take_result(slot):
    """The result's (name, format, child names), then released as the host does."""
    assert slot.release, last_error()
    got = describe(slot.field.contents)
    arr = slot.arrays[0].contents
    arr.release(slot.arrays[0])
    slot.release(C.byref(slot))
    return got


def inputs_for(kinds, n=6, names="abcd"):
    vals = {"g": [0.001 * (1 + i) for i in range(n)], "I": [i % 2 for i in range(n)], "b": [i == 2 for i in range(n)]}
    return [Col(vals[k], k, names[i]) for i, k in enumerate(kinds)]


# ---- the cores -----------------------------------------------------------------

LIB.norvalis_custom_core.restype = C.c_int


def core(name, args, columns, n_outs):
    """The plugin's core, built from `args` in the constructor's order, fed
    every row of `columns` as given; one float array per output."""
    n = len(columns[0])
    ins = [np.ascontiguousarray(col, dtype=np.float64) for col in columns]
    outs = [np.empty(n) for _ in range(n_outs)]
    in_ptrs = (C.c_void_p * len(ins))(*[a.ctypes.data for a in ins])
    out_ptrs = (C.c_void_p * n_outs)(*[a.ctypes.data for a in outs])
    a = (C.c_double * max(1, len(args)))(*args)
    ok = LIB.norvalis_custom_core(name.encode(), a, C.c_size_t(len(args)), in_ptrs, C.c_size_t(len(ins)),
                                  C.c_size_t(n), out_ptrs, C.c_size_t(n_outs))
    assert ok == 1, name
    return outs

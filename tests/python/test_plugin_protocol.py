"""The plugin exports called directly through ctypes, below what Polars shows:
ownership of the input records, chunk layouts, the result slot, the
last-error text and the field exports."""

import ctypes as C
import math
import os
import pickle
import random
import struct
import subprocess
import sys
import threading

import pytest

from norvalis import plugins


class ArrowSchema(C.Structure):
    pass


class ArrowArray(C.Structure):
    pass


class SeriesExport(C.Structure):
    pass


SCHEMA_RELEASE = C.CFUNCTYPE(None, C.POINTER(ArrowSchema))
ARRAY_RELEASE = C.CFUNCTYPE(None, C.POINTER(ArrowArray))
SERIES_RELEASE = C.CFUNCTYPE(None, C.POINTER(SeriesExport))

ArrowSchema._fields_ = [
    ("format", C.c_char_p), ("name", C.c_char_p), ("metadata", C.c_char_p), ("flags", C.c_int64),
    ("n_children", C.c_int64), ("children", C.c_void_p), ("dictionary", C.c_void_p),
    ("release", SCHEMA_RELEASE), ("private_data", C.c_void_p),
]
ArrowArray._fields_ = [
    ("length", C.c_int64), ("null_count", C.c_int64), ("offset", C.c_int64), ("n_buffers", C.c_int64),
    ("n_children", C.c_int64), ("buffers", C.POINTER(C.c_void_p)), ("children", C.c_void_p),
    ("dictionary", C.c_void_p), ("release", ARRAY_RELEASE), ("private_data", C.c_void_p),
]
SeriesExport._fields_ = [
    ("field", C.POINTER(ArrowSchema)), ("arrays", C.POINTER(C.POINTER(ArrowArray))), ("len", C.c_size_t),
    ("release", SERIES_RELEASE), ("private_data", C.c_void_p),
]

LIB = C.CDLL(plugins.lib_path())
LIB._polars_plugin_get_last_error_message.restype = C.c_char_p
LIB._polars_plugin_get_version.restype = C.c_uint32
COMPUTE_ARGS = [C.POINTER(SeriesExport), C.c_size_t, C.c_char_p, C.c_size_t, C.POINTER(SeriesExport), C.c_void_p]
FIELD_ARGS = [C.POINTER(ArrowSchema), C.c_size_t, C.POINTER(ArrowSchema), C.c_char_p, C.c_size_t]
for _name in ("sma", "ema", "rsi", "bbands"):
    getattr(LIB, "_polars_plugin_" + _name).argtypes = COMPUTE_ARGS
    getattr(LIB, "_polars_plugin_field_" + _name).argtypes = FIELD_ARGS

NAN = float("nan")
KWARGS_TAIL = "'\n\nCheck: registration of kwargs in the plugin."


class Counter:
    """Counts release calls per label; every callback marks its record released."""

    def __init__(self):
        self.calls = {}

    def hit(self, label):
        self.calls[label] = self.calls.get(label, 0) + 1


class InputSeries:
    """One host series record over Python-owned buffers, split into chunks
    (each optionally starting at an offset), with counting release callbacks."""

    def __init__(self, counter, label, chunks, fmt=b"g", name=b"x", null_count=None, bitmap=True):
        self._keep = []
        self.schema = ArrowSchema(format=fmt, name=name, flags=2)

        def release_schema(p, label=label):
            counter.hit(label + ".schema")
            p.contents.release = SCHEMA_RELEASE()

        self.schema.release = SCHEMA_RELEASE(release_schema)
        self._keep.append(self.schema.release)
        self.arrays = []
        for j, (offset, values) in enumerate(chunks):
            self.arrays.append(self._array(counter, f"{label}.chunk{j}", offset, values, fmt, null_count, bitmap))
        ptrs = (C.POINTER(ArrowArray) * max(1, len(self.arrays)))(*[C.pointer(a) for a in self.arrays])
        self._keep.append(ptrs)

        def release_series(p, label=label):
            counter.hit(label)
            p.contents.release = SERIES_RELEASE()

        self.release = SERIES_RELEASE(release_series)
        self._keep.append(self.release)
        self.record = SeriesExport(field=C.pointer(self.schema), arrays=ptrs, len=len(self.arrays), release=self.release)

    def _array(self, counter, label, offset, values, fmt, null_count, bitmap):
        n = len(values)
        total = offset + n
        if fmt == b"l":
            data = (C.c_int64 * max(1, total))(*([0] * offset + [0 if v is None else int(v) for v in values]))
        else:
            data = (C.c_double * max(1, total))(*([0.0] * offset + [0.0 if v is None else v for v in values]))
        nulls = sum(v is None for v in values)
        bits = bytearray((total + 7) // 8 or 1)
        for i, v in enumerate(values):
            if v is not None:
                bits[(offset + i) // 8] |= 1 << ((offset + i) % 8)
        validity = (C.c_uint8 * len(bits)).from_buffer(bits)
        bufs = (C.c_void_p * 2)(C.addressof(validity) if (bitmap and nulls) or null_count == -1 else None,
                                C.addressof(data) if n else None)
        self._keep += [data, bits, validity, bufs]
        a = ArrowArray(length=n, null_count=nulls if null_count is None else null_count, offset=offset, n_buffers=2,
                       buffers=C.cast(bufs, C.POINTER(C.c_void_p)))

        def release(p, label=label):
            counter.hit(label)
            p.contents.release = ARRAY_RELEASE()

        a.release = ARRAY_RELEASE(release)
        self._keep.append(a.release)
        return a


def records(*series):
    arr = (SeriesExport * max(1, len(series)))(*[s.record for s in series])
    arr.keep_alive = series  # the records point into the series' buffers
    return arr


def kw(**kwargs):
    return pickle.dumps(kwargs, protocol=5)


def call(name, inputs, n, kwargs_bytes, slot=None):
    slot = slot if slot is not None else SeriesExport()
    getattr(LIB, "_polars_plugin_" + name)(inputs, n, kwargs_bytes, len(kwargs_bytes), C.byref(slot), None)
    return slot


def last_error():
    return LIB._polars_plugin_get_last_error_message().decode()


def read_result(slot):
    """(name, format, values, validity bits or None, null_count); then
    releases it the way the host does: the array first, then the record."""
    assert slot.release and slot.private_data and slot.len == 1
    schema = slot.field.contents
    arr = slot.arrays[0].contents
    out = [C.cast(arr.buffers[1], C.POINTER(C.c_double))[i] for i in range(arr.length)]
    validity = None
    if arr.buffers[0]:
        b = C.cast(arr.buffers[0], C.POINTER(C.c_uint8))
        validity = [(b[i // 8] >> (i % 8)) & 1 for i in range(arr.length)]
    result = (schema.name.decode(), schema.format.decode(), out, validity, arr.null_count)
    arr.release(slot.arrays[0])
    slot.release(C.byref(slot))
    assert not slot.release
    return result


def values_of(result):
    _, _, vals, validity, _ = result
    return [None if validity and not validity[i] else v for i, v in enumerate(vals)]


def same(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (g is None and w is None) or (isinstance(w, float) and math.isnan(w) and math.isnan(g)) or g == w, (got, want)


def test_version_and_fresh_thread_error_text():
    assert LIB._polars_plugin_get_version() == 1
    assert LIB._polars_plugin_get_version() == 1
    seen = []
    t = threading.Thread(target=lambda: seen.append(last_error()))
    t.start()
    t.join()
    assert seen == [""]


def test_chunk_layouts_give_the_single_chunk_result():
    rows = [1.0, None, 3.0, NAN, 5.0, 6.0, None, 8.0, 9.0]
    want = [1.0, None, 2.0, NAN, 4.0, 5.5, None, 7.0, 8.5]
    layouts = [
        [(0, rows)],
        [(0, rows[:2]), (0, []), (0, rows[2:7]), (0, rows[7:])],
        [(3, rows[:4]), (13, rows[4:])],  # offsets inside the buffers, bitmaps not byte-aligned
    ]
    for chunks in layouts:
        c = Counter()
        s = InputSeries(c, "in", chunks)
        res = read_result(call("sma", records(s), 1, kw(period=2)))
        assert res[0] == "" and res[1] == "g"
        same(values_of(res), want)
        assert res[4] == 2
        assert c.calls == {"in": 1, **{f"in.chunk{j}": 1 for j in range(len(chunks))}}


def test_validity_only_when_a_null_was_written():
    c = Counter()
    # No bitmap at all; and a bitmap with null_count 0 must be ignored.
    for s in (InputSeries(c, "a", [(0, [1.0, NAN, 2.0])], bitmap=False),
              InputSeries(c, "b", [(0, [1.0, 2.0, 3.0])], null_count=0)):
        name, fmt, vals, validity, nulls = read_result(call("sma", records(s), 1, kw(period=1)))
        assert validity is None and nulls == 0
    s = InputSeries(c, "c", [(0, [1.0, None, 2.0])], null_count=-1)  # unknown count: the bitmap is read
    _, _, _, validity, nulls = read_result(call("sma", records(s), 1, kw(period=1)))
    assert validity == [1, 0, 1] and nulls == 1
    empty = read_result(call("sma", records(InputSeries(c, "d", [])), 1, kw(period=3)))
    assert empty[2] == [] and empty[3] is None


def test_every_nan_becomes_the_canonical_quiet_nan():
    weird = [struct.unpack("<d", struct.pack("<Q", bits))[0] for bits in (0xFFF8000000000000, 0x7FF0000000000001, 0x7FF8DEADBEEF0000)]
    c = Counter()
    res = read_result(call("ema", records(InputSeries(c, "in", [(0, weird + [2.0])])), 1, kw(period=3)))
    assert [struct.pack("<d", v) for v in res[2][:3]] == [struct.pack("<Q", 0x7FF8000000000000)] * 3
    assert res[2][3] == 2.0


def test_a_one_row_input_is_a_literal_repeated_down_the_others():
    # The literal's row sits after empty chunks and at an offset inside its
    # buffer; a null literal makes every row null. The repeated column is the
    # plugin's own and goes with the call: the host's records are released
    # once, as for any input.
    chunks = [(0, [1.0, 2.0]), (5, [None, 4.0])]
    for lit, want in [([(0, []), (3, [10.0])], [11.0, 12.0, None, 14.0]), ([(9, [None])], [None] * 4)]:
        for lit_first in (False, True):
            c = Counter()
            pair = [InputSeries(c, "a", chunks), InputSeries(c, "lit", lit)]
            res = read_result(call("add", records(*(pair[::-1] if lit_first else pair)), 2, b""))
            same(values_of(res), want)
            assert set(c.calls.values()) == {1} and len(c.calls) == 2 + len(chunks) + len(lit)


FAILURES = [
    # (inputs, kwargs, last error)
    ("int64", kw(period=2), "invalid series dtype: expected `Float64`, got `Int64` for series with name `x`"),
    ("none", kw(period=2), "plugin `sma` takes 1 input column, got 0"),
    ("extra", kw(period=2), "plugin `sma` takes 1 input column, got 2"),
    ("none", b"", "could not parse kwargs: 'eval error at offset 0: EOF while parsing'\n\nCheck: registration of kwargs in the plugin."),
    ("float", kw(window=2), "could not parse kwargs: 'decoding error: missing field `period`'\n\nCheck: registration of kwargs in the plugin."),
    ("broken", kw(period=2), "PANIC"),
]


@pytest.mark.parametrize("inputs,kwargs_bytes,message", FAILURES)
def test_failures_release_every_input_and_keep_the_slot(inputs, kwargs_bytes, message):
    c = Counter()
    if inputs == "int64":
        series = [InputSeries(c, "a", [(0, [1, 2])], fmt=b"l")]
    elif inputs == "float":
        series = [InputSeries(c, "a", [(0, [1.0]), (0, [2.0])])]
    elif inputs == "extra":
        series = [InputSeries(c, "a", [(0, [1.0, 2.0])]), InputSeries(c, "b", [(0, [7, 8])], fmt=b"l")]
    elif inputs == "broken":
        # The middle record cannot be imported (no schema): it and the
        # record after it are released all the same.
        series = [InputSeries(c, "a", [(0, [1.0])]), InputSeries(c, "b", [(0, [1.0]), (0, [2.0])]), InputSeries(c, "c", [(0, [3.0])])]
        series[1].record.field = C.POINTER(ArrowSchema)()
    else:
        series = []
    # A live record from an earlier call stays as it was.
    slot = call("sma", records(InputSeries(Counter(), "old", [(0, [4.0])])), 1, kw(period=1))
    before = (slot.private_data, C.addressof(slot.field.contents))
    call("sma", records(*series), len(series), kwargs_bytes, slot)
    assert last_error() == message
    assert (slot.private_data, C.addressof(slot.field.contents)) == before
    assert values_of(read_result(slot)) == [4.0]
    want = {}
    for s, label in zip(series, "abc"):
        want[label] = 1
        for j in range(len(s.arrays)):
            want[f"{label}.chunk{j}"] = 1
    assert c.calls == want


def test_success_releases_what_the_slot_held_and_keeps_the_last_error():
    call("sma", records(), 0, kw(period=2))
    assert last_error() == "plugin `sma` takes 1 input column, got 0"
    c = Counter()
    slot = SeriesExport()
    slot.release = SERIES_RELEASE(lambda p: (c.hit("old"), setattr(p.contents, "release", SERIES_RELEASE())))
    keep = slot.release
    call("sma", records(InputSeries(Counter(), "in", [(0, [1.0])])), 1, kw(period=2), slot)
    assert c.calls == {"old": 1}
    assert values_of(read_result(slot)) == [1.0]
    assert last_error() == "plugin `sma` takes 1 input column, got 0"  # a success never clears it
    del keep


def test_last_error_is_per_thread():
    call("rsi", records(), 0, b"")
    mine = last_error()
    assert mine.startswith("could not parse kwargs")
    other = []

    def worker():
        call("rsi", records(), 0, kw(timeperiod=3))
        other.append(last_error())

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert other == ["plugin `rsi` takes 1 input column, got 0"] and last_error() == mine


def test_random_keyword_bytes_fail_with_the_keyword_text():
    rng = random.Random(4)
    seeds = [kw(period=3), pickle.dumps([3, "x", {"a": (1.5, None)}], protocol=2), pickle.dumps({"period": 2}, protocol=0)]
    for _ in range(3000):
        b = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(b) + 1)
            op = rng.randrange(3)
            if op == 0 and at < len(b):
                b[at] = rng.randrange(256)
            elif op == 1:
                b.insert(at, rng.randrange(256))
            else:
                del b[at:]
        c = Counter()
        slot = call("sma", records(InputSeries(c, "in", [(0, [1.0, 2.0])])), 1, bytes(b))
        if slot.release:
            read_result(slot)
        else:
            msg = last_error()  # a mutated period may also ask for a window too large
            assert (msg.startswith("could not parse kwargs: '") and msg.endswith(KWARGS_TAIL)) or msg.startswith(
                "memory allocation failed"), msg
        assert c.calls == {"in": 1, "in.chunk0": 1}


def test_huge_window_fails_without_touching_memory():
    c = Counter()
    for period in (2**40, 2**63 - 1):
        slot = call("sma", records(InputSeries(c, "in", [(0, [1.0])])), 1, kw(period=period))
        assert not slot.release
        assert last_error().startswith("memory allocation failed: a window of %d values" % period)
    assert c.calls == {"in": 2, "in.chunk0": 2}


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def large_input(data):
    """A maker of one-chunk input records over the Float64 bytes `data`,
    their release callbacks only marking them released."""
    n = len(data) // 8
    values = (C.c_double * n).from_buffer(data)
    bufs = (C.c_void_p * 2)(None, C.addressof(values))
    keep = [values, bufs]

    def one_chunk():
        a = ArrowArray(length=n, null_count=0, offset=0, n_buffers=2, buffers=C.cast(bufs, C.POINTER(C.c_void_p)),
                       release=ARRAY_RELEASE(lambda p: setattr(p.contents, "release", ARRAY_RELEASE())))
        schema = ArrowSchema(format=b"g", name=b"x", flags=2, release=SCHEMA_RELEASE(lambda p: None))
        ptrs = (C.POINTER(ArrowArray) * 1)(C.pointer(a))
        rec = SeriesExport(field=C.pointer(schema), arrays=ptrs, len=1,
                           release=SERIES_RELEASE(lambda p: setattr(p.contents, "release", SERIES_RELEASE())))
        keep.append((a, schema, ptrs, rec))
        return (SeriesExport * 1)(rec)

    return one_chunk


# Under AddressSanitizer freed memory stays in its quarantine and the shadow
# of every mapping is resident: the process size says nothing there.
ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(ASAN, reason="sanitizer allocator")
def test_a_released_result_gives_its_memory_back():
    # Nothing is kept between calls: once the host releases a large result,
    # the process holds no more than before the call.
    n = 1 << 22  # 32 MiB of Float64 in and out
    one_chunk = large_input(bytearray(8 * n))
    before = resident_bytes()
    for _ in range(3):
        slot = call("sma", one_chunk(), 1, kw(period=5))
        assert slot.release and slot.arrays[0].contents.length == n
        assert resident_bytes() - before > 8 * n * 3 // 4  # the result is written
        slot.arrays[0].contents.release(slot.arrays[0])
        slot.release(C.byref(slot))
        assert resident_bytes() - before < 8 * n // 4


def test_struct_fields_outlive_their_parent_and_free_with_the_last():
    # The fields of a struct result share one block: a host may move them
    # out and release the parent first, then the fields one by one; each
    # stays readable until its own release, and the block goes with the last.
    n = 1 << 22  # three fields of 32 MiB each
    pattern = [100.0, 101.5, 99.25, 102.0, 100.75, 98.5, 103.0, 101.0]
    one_chunk = large_input(bytearray(struct.pack("8d", *pattern) * (n // 8)))
    slot = call("bbands", one_chunk(), 1, kw(timeperiod=5, nbdevup=2.0, nbdevdn=1.0, matype=0))
    assert slot.release, last_error()
    parent = slot.arrays[0].contents
    assert parent.n_children == 3 and parent.length == n
    children = [ArrowArray() for _ in range(3)]
    for k, child in enumerate(children):
        p = C.cast(parent.children, C.POINTER(C.POINTER(ArrowArray)))[k]
        C.memmove(C.byref(child), p, C.sizeof(ArrowArray))  # moved out: the source is marked released
        p.contents.release = ARRAY_RELEASE()
    parent.release(slot.arrays[0])
    slot.release(C.byref(slot))
    before = resident_bytes()
    rows = [4, 5, n // 2 + 3, n - 1]
    for k, child in enumerate(children):
        assert resident_bytes() > before - 8 * n // 4  # nothing freed before the last field goes
        for i in rows:
            w = [pattern[j % 8] for j in range(i - 4, i + 1)]
            mean = sum(w) / 5
            sd = math.sqrt(sum((v - mean) ** 2 for v in w) / 5)
            want = (mean + 2 * sd, mean, mean - sd)[k]
            assert C.cast(child.buffers[1], C.POINTER(C.c_double))[i] == pytest.approx(want, rel=1e-12)
        child.release(C.byref(child))
        assert not child.release
    if not ASAN:
        assert resident_bytes() < before - 8 * n * 2


def field(name, fields, n):
    out = ArrowSchema()
    getattr(LIB, "_polars_plugin_field_" + name)(fields, n, C.byref(out), None, 0)
    return out


def test_field_export_answers_the_first_name_with_float64():
    a = ArrowSchema(format=b"l", name=b"price", flags=2, release=SCHEMA_RELEASE(lambda p: None))
    b = ArrowSchema(format=b"g", name=b"other", flags=2, release=SCHEMA_RELEASE(lambda p: None))
    fields = (ArrowSchema * 2)(a, b)
    for name in ("sma", "ema", "rsi"):
        out = field(name, fields, 2)
        assert (out.name, out.format, out.flags, out.n_children) == (b"price", b"g", 2, 0)
        out.release(C.byref(out))
        assert not out.release


def test_field_export_without_a_readable_field_fails_cleanly():
    out = field("sma", None, 0)
    assert not out.release and "no input field" in last_error()
    unreadable = (ArrowSchema * 1)(ArrowSchema(format=None, name=b"x", release=SCHEMA_RELEASE(lambda p: None)))
    out = field("sma", unreadable, 1)
    assert not out.release and "unreadable input field" in last_error()


@pytest.mark.parametrize(
    "version,verbose,printed",
    [(True, "1", True), (True, "true", False), (True, "01", False), (True, None, False), (False, None, True)],
)
def test_panic_report_only_with_polars_verbose_1(version, verbose, printed):
    # Before the first version query every panic is reported.
    code = (
        "import ctypes, pickle\n"
        "from norvalis import plugins\n"
        "lib = ctypes.CDLL(plugins.lib_path())\n"
        + ("lib._polars_plugin_get_version()\n" if version else "")
        + "lib._polars_plugin_get_last_error_message.restype = ctypes.c_char_p\n"
        "slot = (ctypes.c_char * 40)()\n"
        "k = pickle.dumps({'period': 2}, protocol=5)\n"
        # A record without a schema cannot be imported: a broken contract.
        "noop = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(lambda p: None)\n"
        "record = (ctypes.c_void_p * 5)(None, None, 0, ctypes.cast(noop, ctypes.c_void_p), None)\n"
        "lib._polars_plugin_sma(record, ctypes.c_size_t(1), k, ctypes.c_size_t(len(k)), slot, None)\n"
        "print(lib._polars_plugin_get_last_error_message().decode())\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "POLARS_VERBOSE"}
    if verbose is not None:
        env["POLARS_VERBOSE"] = verbose
    p = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0 and p.stdout.strip() == "PANIC"
    assert ("panicked" in p.stderr) == printed, p.stderr

"""The binding layer of _norvalis: registration, documentation, argument
binding and conversion, record classes, locking and poisoning."""

import array
import ctypes
import math
import struct
import sys
import warnings

import pytest

from norvalis import _lib
from norvalis import _norvalis as nv

SHARED_DOC = (
    "Boundary Conditions & Error Behavior:\n"
    "- Period > Length: If a period parameter exceeds the input length, outputs will be NaN until the warmup is "
    "satisfied.\n"
    "- NaN Inputs: NaN values in inputs propagate as NaN in the output for the duration of the rolling window.\n"
    "- Negative Params: Negative period/length parameters will raise a ValueError."
)

RECORDS = [
    "SuperTrendResult", "MacdResult", "BbandsResult", "StochResult", "MamaResult", "AroonResult",
    "IchimokuResult", "AlligatorResult", "AtrTsResult", "DonchianResult", "EmdResult", "EhlersLoopsResult",
    "FractalsResult", "HeikinAshiResult", "SwingPointResult", "FlipEventResult", "MarketStructureStateResult",
    "FlagPatternResult", "HsPatternResult", "GeometricNextResult", "KeltnerResult", "PairsRotationResult",
    "PhasorResult", "PivotPointsResult", "SystemEvaluatorResult", "UltimateBandsResult", "UltimateChannelResult",
    "VortexResult", "WaveTrendResult", "VossPredictorResult", "CycleTrendAnalyticsResult", "ZeroLagResult",
    "CyberCycleResult", "HtSineResult", "VolumeProfileResult", "PmaResult", "TrendRocResult", "UdmaResult",
    "OiZonesResult", "GexResult", "StraddleResult", "CyberCycleFeaturesResult", "HurstFeaturesResult",
    "InstantaneousTrendlineFeaturesResult", "TrendflexFeaturesResult", "GriffithsDominantCycleFeaturesResult",
    "GaussianHmmParamsPy", "GaussianHmmFitResultPy", "GaussianHmmDiagnosticsPy", "RegimeFeaturesResult",
]


@pytest.fixture(scope="module")
def probes():
    """Test-only objects of the extension (not in any module):
    FailingProbe(period).next(input, fail) returns input + period, or fails
    inside the core (with the object's lock held) when fail is True;
    TotalProbe().next(input) returns the running total of its inputs;
    PairProbe(scale).next(a, b) and pair_probe(scale, a, b) give
    PhasorResult(a * scale, b * scale); flag_probe(values, flags, period)
    gives period + values[i] * (flags raised so far); params_probe(params,
    series) gives params.n_states + each value; "records" holds
    sample records with nested and optional fields."""
    fn = ctypes.PyDLL(_lib.__file__).norvalis_binding_test_probes
    fn.restype = ctypes.py_object
    return fn()


@pytest.fixture(scope="module")
def probe(probes):
    return probes["FailingProbe"]


@pytest.fixture(scope="module")
def samples(probes):
    return probes["records"]


def hmm_params(**over):
    args = dict(n_states=2, delta=[0.5, 0.5], gamma_flat=[0.9, 0.1, 0.2, 0.8], means=[0.0, 0.0], stds=[1.0, 2.0])
    args.update(over)
    return nv.GaussianHmmParamsPy(**args)


# ---- registration and documentation ------------------------------------------


def test_all_lists_what_exists_in_registration_order():
    names = nv.__all__
    assert names[:50] == RECORDS
    assert "OiZonesResult" in names and "OIZonesResult" not in names
    # From Sma on, classes come in pairs with their batch functions.
    i = names.index("Sma")
    averages = ["Sma", "sma", "Ema", "ema", "Wma", "wma", "Tema", "tema", "Hma", "hma"]
    assert [n for n in names if n in averages] == averages
    pairs = names[i:]
    assert [n.lower() for n in pairs[0::2]] == pairs[1::2]
    # Nothing is added outside __all__, and nothing twice.
    plain = set(vars(type(nv)("x")))
    assert set(vars(nv)) - plain - {"__all__"} == set(names)
    assert len(names) == len(set(names))


def test_modules_of_classes_and_functions():
    assert nv.Ema.__module__ == "builtins"
    assert nv.MacdResult.__module__ == "builtins"
    assert nv.Ema.__name__ == nv.Ema.__qualname__ == "Ema"
    assert nv.ema.__module__ == "_norvalis"
    assert nv.ema.__self__ is nv


@pytest.mark.parametrize(
    "obj, signature, doc",
    [
        (nv.Sma, "(period)", SHARED_DOC),
        (nv.Hma, "(period)", SHARED_DOC),
        (nv.GaussianHmmParamsPy, "(n_states, delta, gamma_flat, means, stds, lambdas=...)", ""),
        (nv.SuperTrendResult, None, None),
        (nv.GaussianHmmFitResultPy, None, None),
        (nv.Sma.next, "($self, input)", None),
        (nv.ema, "(period, series)", None),
    ],
)
def test_documentation(obj, signature, doc):
    if isinstance(obj, type) and sys.version_info < (3, 10):
        # Python 3.9 strips the signature from a heap type's doc when the
        # type is created from a spec, so classes report none there.
        signature = None
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc


def test_shared_docstring_shape():
    assert len(nv.Sma.__doc__) == 339
    assert nv.Sma.__doc__.count("\n") == 3


# ---- argument binding -------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: nv.Sma(), "Sma.__new__() missing 1 required positional argument: 'period'"),
        (lambda: nv.Sma(3, 4), "Sma.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: nv.Sma(length=3), "Sma.__new__() got an unexpected keyword argument 'length'"),
        (lambda: nv.Sma(3, period=3), "Sma.__new__() got multiple values for argument 'period'"),
        (lambda: nv.Sma(3).next(), "Sma.next() missing 1 required positional argument: 'input'"),
        (lambda: nv.Sma(3).next(1.0, 2.0), "Sma.next() takes 1 positional arguments but 2 were given"),
        (lambda: nv.ema(3), "ema() missing 1 required positional argument: 'series'"),
        (lambda: nv.ema(), "ema() missing 2 required positional arguments: 'period' and 'series'"),
        (lambda: nv.ema(3, [1.0], 4), "ema() takes 2 positional arguments but 3 were given"),
        (lambda: nv.ema(3, [1.0], period=4), "ema() got multiple values for argument 'period'"),
        (lambda: nv.ema(3, [1.0], span=4), "ema() got an unexpected keyword argument 'span'"),
        (lambda: nv.ema(1, series=[], period=2, span=4), "ema() got multiple values for argument 'period'"),
        (
            lambda: nv.GaussianHmmParamsPy(2),
            "GaussianHmmParamsPy.__new__() missing 4 required positional arguments: "
            "'delta', 'gamma_flat', 'means', and 'stds'",
        ),
        (
            lambda: nv.GaussianHmmParamsPy(2, [], [], [], [], [], 7),
            "GaussianHmmParamsPy.__new__() takes from 5 to 6 positional arguments but 7 were given",
        ),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_constructor_without_parameters(probes):
    cls = probes["TotalProbe"]
    assert cls.__text_signature__ == ("()" if sys.version_info >= (3, 10) else None)
    t = cls()
    assert [t.next(x) for x in (1.0, 2.0, 3.0)] == [1.0, 3.0, 6.0]
    with pytest.raises(TypeError) as e:
        cls(1)
    assert str(e.value) == "TotalProbe.__new__() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError) as e:
        cls(period=1)
    assert str(e.value) == "TotalProbe.__new__() got an unexpected keyword argument 'period'"


def test_keywords_bind_like_positions():
    assert nv.ema(series=[1.0, 2.0], period=3) == nv.ema(3, [1.0, 2.0])
    s, t = nv.Sma(period=2), nv.Sma(2)
    assert [s.next(input=x) for x in (1, 5, 9)] == [t.next(x) for x in (1, 5, 9)]


# ---- conversions ------------------------------------------------------------


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __float__(self):
        return 2.5


def test_unsigned_integer_conversion():
    assert nv.ema(True, [1.0, 2.0]) == [1.0, 2.0]  # True is period 1
    assert nv.ema(Index(3), [2.0, 4.0]) == [2.0, 3.0]
    for bad in (-1, 2**64, Index(-3)):
        with pytest.raises(OverflowError) as e:
            nv.Sma(bad)
        assert "period" not in str(e.value)
    for bad in (2.5, "3", 3.0, None):
        with pytest.raises(TypeError, match=r"^argument 'period': "):
            nv.Sma(bad)


@pytest.mark.parametrize("value", [-1, 2**32, 2**40])
def test_u32_range(value):
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        hmm_params(n_states=value)


def test_u32_beyond_signed_64_bits_is_the_interpreters_overflow():
    with pytest.raises(OverflowError) as e:
        hmm_params(n_states=2**64)
    assert "out of range integral" not in str(e.value)
    # The largest u32 converts; only the lengths of the lists refuse it then.
    with pytest.raises(ValueError, match="expected n_states = 4294967295 "):
        hmm_params(n_states=2**32 - 1)


def test_float_conversion():
    s = nv.Sma(1)
    assert s.next(True) == 1.0 and s.next(2) == 2.0
    assert s.next(Floaty()) == 2.5 and s.next(Index(4)) == 4.0
    with pytest.raises(TypeError, match=r"^argument 'input': must be real number, not str$"):
        s.next("1.0")
    with pytest.raises(OverflowError):
        s.next(10**400)


def test_type_error_keeps_its_cause():
    class Broken:
        def __float__(self):
            try:
                raise ValueError("root")
            except ValueError as err:
                raise TypeError("inner") from err

    with pytest.raises(TypeError) as e:
        nv.Sma(3).next(Broken())
    assert str(e.value) == "argument 'input': inner"
    assert isinstance(e.value.__cause__, ValueError)


@pytest.mark.parametrize(
    "series, expected",
    [
        ([1, 2, 3], [1.0, 1.5, 2.25]),
        ((1, 2, 3), [1.0, 1.5, 2.25]),
        (range(1, 4), [1.0, 1.5, 2.25]),
        (bytes([1, 2, 3]), [1.0, 1.5, 2.25]),
        ([True, Index(2), Floaty()], [1.0, 1.5, 2.0]),
        ([], []),
    ],
)
def test_sequences_accepted(series, expected):
    assert nv.ema(3, series) == expected


def test_numpy_array_is_a_sequence():
    np = pytest.importorskip("numpy")
    assert nv.ema(3, np.array([1.0, 2.0, 3.0])) == [1.0, 1.5, 2.25]


# ---- float memory read in place ---------------------------------------------
# Objects that expose float64 memory are read from it; everything must come
# out exactly as the item-by-item walk gives it (values bit for bit, errors
# word for word), and every other object still takes that walk.

SPECIAL = [0.0, -0.0, 1.5, math.nan, -math.inf, math.inf, 5e-324, 1.7976931348623157e308, -2.25]


def outcome(call):
    """A call's result as bit patterns, or its exception's type and text."""
    try:
        return [struct.pack("<d", v) for v in call()]
    except Exception as e:  # noqa: BLE001 - any error must match
        return type(e), str(e)


def by_items(convert, x, name):
    """What the item-by-item walk makes of `x`: its iterator's items, each
    converted as a list item is."""
    try:
        items = list(x)
    except Exception as e:  # noqa: BLE001
        return type(e), f"argument '{name}': {e}"
    return outcome(lambda: convert(items))


def float_memory_cases():
    np = pytest.importorskip("numpy")
    pl = pytest.importorskip("polars")
    a = np.array(SPECIAL * 3)
    frozen = a.copy()
    frozen.flags.writeable = False
    with np.errstate(over="ignore"):
        single = a.astype(np.float32)
    return [
        a, a[::2], a[::-3], frozen, np.empty(0), a.astype(">f8"), single, np.arange(5),
        a.reshape(3, -1), np.array(2.5), np.ma.masked_array(a[:4], mask=[0, 1, 0, 0]),
        array.array("d", SPECIAL), array.array("f", [1.5, 2.5]), array.array("i", [1, 2]),
        memoryview(a), memoryview(a)[::2], memoryview(array.array("d", SPECIAL)), memoryview(b"\x01\x02"),
        pl.Series(SPECIAL), pl.Series(SPECIAL)[3:], pl.concat([pl.Series([1.0, 2.0]), pl.Series([3.0])], rechunk=False),
        pl.Series([1.0, None, 2.0]), pl.Series([1, 2, 3]), pl.Series(SPECIAL, dtype=pl.Float32),
        pl.Series([], dtype=pl.Float64),
    ]


def test_float_memory_reads_as_the_items_do(probes):
    same_probe = probes["same_probe"]
    for x in float_memory_cases():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a masked item converts with a warning
            assert outcome(lambda: same_probe(x)) == by_items(same_probe, x, "series"), repr(x)


def test_float_memory_is_released_after_the_call(probes):
    values = array.array("d", [1.0, 2.0])
    assert probes["same_probe"](values) == [1.0, 2.0]
    values.append(3.0)  # refused while a buffer is held


def test_matrices_read_as_their_rows_do():
    np = pytest.importorskip("numpy")
    from norvalis import _portfolio as pf

    m = np.random.default_rng(3).normal(size=(6, 3))
    def flat(rows):
        return [v for r in pf.sample_cov(rows) for v in r]

    def row_by_row(rows):
        return flat([list(r) if hasattr(r, "__iter__") else r for r in rows])

    unaligned = np.frombuffer(b"\0" + m.tobytes(), offset=1).reshape(m.shape)
    for x in (m, np.asfortranarray(m), m[::2], m[:, ::-1], m.T, unaligned, m.astype(np.float32), np.empty((0, 3)),
              np.empty((3, 0)), m[0], m.reshape(2, 3, 3), [row for row in m]):
        assert outcome(lambda: flat(x)) == by_items(row_by_row, x, "returns"), repr(x)
    # Wider than the blocks of columns an array is read in (whole blocks
    # straight from a contiguous row, the rest through a padded copy), in
    # every estimator that reads an array where it lies.
    w = np.random.default_rng(4).normal(size=(9, 19)) * np.arange(1.0, 20.0)
    unaligned = np.frombuffer(b"\0" + w.tobytes(), offset=1).reshape(w.shape)
    wide = (w, np.asfortranarray(w), w[:, ::-1], w[::-1], w[1::2, ::2], w[:, 1:], unaligned,
            np.broadcast_to(w[0], w.shape), np.rint(w * 10).astype(np.int64))
    for estimate in (pf.sample_cov, pf.ledoit_wolf_cov, lambda r: pf.ewma_cov(r, 2.5)):
        for x in wide:
            assert outcome(lambda: [v for r in estimate(x) for v in r]) == by_items(
                lambda rows: [v for r in estimate([list(r) for r in rows]) for v in r], x, "returns"), repr(x)
    # A two-dimensional memoryview, which the walk cannot take apart, reads
    # as its array.
    assert pf.sample_cov(memoryview(m)) == pf.sample_cov(m)


@pytest.mark.parametrize(
    "series, message",
    [
        ("123", "argument 'series': Can't extract `str` to `Vec`"),
        ({1: 2}, "argument 'series': 'dict' object cannot be converted to 'Sequence'"),
        ({1.0}, "argument 'series': 'set' object cannot be converted to 'Sequence'"),
        ((x for x in [1.0]), "argument 'series': 'generator' object cannot be converted to 'Sequence'"),
        (None, "argument 'series': 'NoneType' object cannot be converted to 'Sequence'"),
        (2.0, "argument 'series': 'float' object cannot be converted to 'Sequence'"),
        ([1.0, None], "argument 'series': must be real number, not NoneType"),
        ([1.0, "2"], "argument 'series': must be real number, not str"),
    ],
)
def test_sequences_refused(series, message):
    with pytest.raises(TypeError) as e:
        nv.ema(3, series)
    assert str(e.value) == message


def test_conversion_follows_signature_order():
    # The sequence is not looked at when an earlier parameter fails.
    with pytest.raises(TypeError, match=r"^argument 'period': "):
        nv.ema(3.0, "not a series")


@pytest.mark.parametrize("length", [RuntimeError("no length"), 2**62, 0])
def test_reported_length_only_reserves(length):
    # A failing, absurd or wrong length does not change what is read.
    class Odd:
        def __len__(self):
            if isinstance(length, Exception):
                raise length
            return length

        def __getitem__(self, i):
            if i < 3:
                return float(i)
            raise IndexError(i)

    assert nv.sma(1, Odd()) == [0.0, 1.0, 2.0]


def test_bool_conversion(probe):
    p = probe(1)
    assert p.next(1.0, False) == 2.0
    for bad, name in ((1, "int"), (None, "NoneType"), (1.0, "float")):
        with pytest.raises(TypeError) as e:
            p.next(1.0, bad)
        assert str(e.value) == f"argument 'fail': '{name}' object cannot be converted to 'PyBool'"
    np = pytest.importorskip("numpy")
    assert p.next(2.0, np.bool_(False)) == 3.0


# ---- record classes ------------------------------------------------------------


@pytest.mark.parametrize("name", [r for r in RECORDS if r != "GaussianHmmParamsPy"])
def test_records_have_no_constructor(name):
    with pytest.raises(TypeError) as e:
        getattr(nv, name)()
    assert str(e.value) == "No constructor defined for " + name


@pytest.mark.parametrize("cls", [nv.MacdResult, nv.GaussianHmmParamsPy, nv.Sma])
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_records_are_read_only(samples):
    geo, fit, st = samples
    p = hmm_params()
    for obj, field in ((st, "value"), (fit, "aic"), (p, "delta"), (p, "other")):
        with pytest.raises(AttributeError):
            setattr(obj, field, 1.0)
    with pytest.raises(AttributeError):
        del st.direction


def test_record_fields_and_fresh_copies(samples):
    geo, fit, st = samples
    assert (st.value, st.direction) == (4.0, -1)
    ms = geo.market_structure
    assert (ms.bias, ms.swing_depth_used, ms.bar_index) == (2, 5, 12)
    assert (ms.last_swing_high.bar, ms.last_swing_high.price, ms.last_swing_high.is_high) == (7, 101.5, True)
    assert ms.last_swing_low is None and geo.hs is None
    flip = ms.current_flip
    assert (flip.is_bearish, flip.price, flip.bar, flip.structure_strength) == (True, 99.25, 9, 3)
    assert geo.flag.pole_end_bar == 4 and geo.flag.pole_length_atr == 1.25 and geo.flag.breakout_confirmed is False
    # Nested records and lists are new objects on every read.
    assert geo.market_structure is not geo.market_structure
    first, second = fit.params, fit.params
    assert first is not second and first.gamma_flat == second.gamma_flat == [0.9, 0.1, 0.2, 0.8]
    path = fit.viterbi_path
    assert path == [0, 1, 1, 0]
    path.append(9)
    assert fit.viterbi_path == [0, 1, 1, 0]
    assert (fit.iterations, fit.n_observations, fit.log_likelihood) == (7, 4, -10.5)


def test_hmm_params_constructor():
    p = hmm_params()
    assert p.n_states == 2 and p.stds == [1.0, 2.0] and p.lambdas == []
    assert hmm_params(lambdas=(1, 2)).lambdas == [1.0, 2.0]
    lst = p.delta
    lst.append(1.0)
    assert p.delta == [0.5, 0.5]
    with pytest.raises(TypeError, match=r"^argument 'lambdas': 'NoneType' object cannot be converted"):
        hmm_params(lambdas=None)


# ---- objects, locking and failures --------------------------------------------


def test_objects_have_no_attributes():
    s = nv.Sma(3)
    with pytest.raises(AttributeError):
        s.period = 4
    assert not hasattr(s, "__dict__")


def test_method_refuses_foreign_receiver():
    with pytest.raises(TypeError):
        nv.Sma.next(nv.Ema(3), 1.0)


def test_conversion_failure_leaves_state_untouched():
    s = nv.Sma(2)
    s.next(1.0)
    with pytest.raises(TypeError):
        s.next("a")
    assert s.next(3.0) == 2.0


def test_conversion_hook_may_reenter_the_same_object():
    s = nv.Sma(10)

    class Reenter:
        def __float__(self):
            s.next(10.0)  # runs before the outer call takes the lock
            return 20.0

    assert s.next(Reenter()) == 15.0


@pytest.mark.parametrize("period", [2**63, 2**62, 2**40])
def test_unallocatable_window_is_memory_error(period):
    with pytest.raises(MemoryError):
        nv.Sma(period)
    with pytest.raises(MemoryError):
        nv.sma(period, [1.0])


def test_core_failure_poisons_only_that_object(probe):
    bad, good = probe(1), probe(1)
    with pytest.raises(BaseException) as e:
        bad.next(1.0, True)
    assert not isinstance(e.value, Exception)
    assert str(e.value) == "index out of bounds: the len is 0 but the index is 0"
    internal = type(e.value)
    for _ in range(2):
        with pytest.raises(internal) as again:
            bad.next(1.0, False)
        assert str(again.value) == "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"
    assert good.next(1.0, False) == 2.0


def test_argument_errors_do_not_poison(probe):
    p = probe(1)
    with pytest.raises(TypeError):
        p.next("x", False)
    with pytest.raises(TypeError):
        p.next(1.0)
    assert p.next(1.0, False) == 2.0


def test_nan_and_infinity_reach_the_core():
    s = nv.Sma(2)
    assert math.isnan(s.next(float("nan")))
    assert math.isnan(s.next(1.0))
    assert nv.ema(3, [-float("inf"), 1.0]) == [-float("inf"), -float("inf")]


# ---- record results, factories and several sequences -------------------------


def test_stream_builds_record_results_through_a_factory(probes):
    cls = probes["PairProbe"]
    assert cls.__text_signature__ == ("(scale)" if sys.version_info >= (3, 10) else None)
    r = cls(2).next(1.5, b=-3)
    assert type(r) is nv.PhasorResult
    assert (r.in_phase, r.quadrature) == (3.0, -6.0)


def test_batch_walks_sequences_in_step_to_the_shortest(probes):
    pair = probes["pair_probe"]
    assert pair.__text_signature__ == "(scale, a, b)"
    out = pair(2.0, [1.0, 2.0, 3.0, 4.0, 5.0], (10, 20, 30))
    assert [(r.in_phase, r.quadrature) for r in out] == [(2.0, 20.0), (4.0, 40.0), (6.0, 60.0)]
    assert pair(2.0, [], [1.0]) == []
    # Surplus elements are converted (and refused) even though never fed.
    with pytest.raises(TypeError, match=r"^argument 'a': "):
        pair(2.0, [1.0, 2.0, "x"], [1.0])


def test_sequences_first_and_bool_sequences(probes):
    flag = probes["flag_probe"]
    assert flag.__text_signature__ == "(values, flags, period)"
    assert flag([1.0, 2.0, 3.0], [False, True, True], 10) == [10.0, 12.0, 16.0]
    assert flag(values=[1.0], flags=[True], period=0) == [1.0]
    # The sequence comes first, so it is converted (and refused) first.
    with pytest.raises(TypeError, match=r"^argument 'values': "):
        flag("abc", [True], -1)
    with pytest.raises(TypeError) as e:
        flag([1.0], [1], 0)
    assert str(e.value) == "argument 'flags': 'int' object cannot be converted to 'PyBool'"
    np = pytest.importorskip("numpy")
    assert flag([1.0, 1.0], np.array([True, False]), 0) == [1.0, 1.0]


def test_typed_argument_accepts_only_its_class(probes):
    fn = probes["params_probe"]
    three = hmm_params(n_states=3, delta=[1 / 3] * 3, gamma_flat=[1 / 3] * 9, means=[0.0] * 3, stds=[1.0] * 3)
    assert fn(three, [1.0, 2.0]) == [4.0, 5.0]
    for bad, name in ((None, "NoneType"), (2, "int"), (nv.Sma(2), "Sma")):
        with pytest.raises(TypeError) as e:
            fn(bad, [1.0])
        assert str(e.value) == f"argument 'params': '{name}' object cannot be converted to 'GaussianHmmParamsPy'"

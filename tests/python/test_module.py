import subprocess
import sys
import textwrap

import norvalis
from norvalis import _lib

SUBMODULES = ["_norvalis", "_backtest", "_bars", "_patterns", "_portfolio"]


def test_module_tree():
    assert _lib.__all__ == SUBMODULES + ["__version__"]
    assert _lib.__version__ == "0.8.0"
    assert norvalis.__version__ == "0.8.0"
    for name in SUBMODULES:
        sub = getattr(_lib, name)
        assert sys.modules["norvalis." + name] is sub
        assert sub.__name__ == name


def test_second_import_returns_the_same_module():
    # Run in a fresh interpreter so the reload really re-enters the initialiser.
    code = textwrap.dedent(
        """
        import importlib, sys
        from norvalis import _lib
        first = _lib
        sub = _lib._norvalis
        del sys.modules["norvalis._lib"]
        again = importlib.import_module("norvalis._lib")
        assert again is first, "a second build happened"
        assert again._norvalis is sub
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_subinterpreter_is_refused():
    try:
        import _xxsubinterpreters as interpreters  # CPython 3.8-3.12
    except ImportError:
        try:
            import _interpreters as interpreters  # CPython 3.13+
        except ImportError:
            import pytest

            pytest.skip("no sub-interpreter support in this Python")
    code = textwrap.dedent(
        """
        import sys
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        import norvalis._lib
        interp = interpreters.create()
        script = (
            "try:\\n"
            "    import norvalis._lib\\n"
            "    raise SystemExit('imported')\\n"
            "except ImportError:\\n"
            "    pass\\n"
        )
        interpreters.run_string(interp, script)
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_indicator_submodule_holds_its_341_names_in_order():
    from norvalis import _norvalis as nv

    names = nv.__all__
    assert len(names) == len(set(names)) == 341
    assert names[0] == "SuperTrendResult"
    assert (names[75], names[118], names[119], names[120]) == ("stoch", "market_structure_batch", "Sma", "sma")
    assert names[-1] == "truncatedbandpass"
    assert "BullBearHmm" in names and "OiZonesResult" in names
    assert not hasattr(nv, "BullBearHMM") and not hasattr(nv, "OIZonesResult")
    classes = [n for n in names if isinstance(getattr(nv, n), type)]
    assert len(classes) == 186
    assert {getattr(nv, n).__module__ for n in classes} == {"builtins"}
    assert {getattr(nv, n).__module__ for n in names if n not in classes} == {"_norvalis"}
    # From Sma on, every class is followed at once by its batch function.
    tail = names[119:]
    assert [n.lower() for n in tail[0::2]] == tail[1::2] and tail[0::2] == classes[75:]


def test_class_documentation_forms():
    from norvalis import _norvalis as nv

    classes = [getattr(nv, n) for n in nv.__all__ if isinstance(getattr(nv, n), type)]
    shared = nv.Sma.__doc__
    assert shared.startswith("Boundary Conditions & Error Behavior:\n") and len(shared) == 339
    # Orders 76 to 186 carry the shared docstring; of the first 75, those
    # with a constructor have an empty one and the others no text at all.
    assert all(c.__doc__ == shared for c in classes[75:])
    no_text = [c.__name__ for c in classes[:75] if c.__doc__ is None]
    assert len(no_text) == 52 and all(c.__doc__ == "" for c in classes[:75] if c.__name__ not in no_text)
    assert set(no_text) == {c.__name__ for c in classes[:50]} - {"GaussianHmmParamsPy"} | {
        "SwissMode", "BullBearHmm", "GaussianHmmFilterPy"}
    if sys.version_info >= (3, 10):  # 3.9 drops a heap type's text signature
        assert all((c.__text_signature__ is None) == (c.__name__ in no_text) for c in classes)
        assert nv.Fisher.__text_signature__ == "()" and nv.VolumeProfile.__text_signature__ == "(period, bins)"


def test_other_submodules_hold_exactly_their_names():
    assert _lib._backtest.__all__ == [
        "BacktestConfig", "BacktestEngine", "BacktestResult", "BacktestReport",
        "monte_carlo_trade_bootstrap_py", "monte_carlo_return_paths_py", "run_walk_forward_py",
        "run_walk_forward_optimize_py", "order_backtest_py",
    ]
    assert _lib._bars.__all__ == [
        "renko", "renko_atr", "kagi", "kagi_atr", "point_figure", "point_figure_atr", "range_bars", "range_bars_atr",
    ]
    assert _lib._patterns.__all__ == ["harmonic"]
    assert _lib._portfolio.__all__ == [
        "sample_cov", "ewma_cov", "ledoit_wolf_cov", "min_variance", "max_sharpe", "risk_parity", "hrp",
    ]

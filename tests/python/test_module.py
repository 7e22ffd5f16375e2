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

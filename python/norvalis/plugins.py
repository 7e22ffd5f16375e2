"""Column functions of norvalis as Polars expressions.

The extension ``norvalis._lib`` is also a Polars expression-plugin library.
``lib_path()`` gives its file for ``polars.plugins.register_plugin_function``;
``plugin(name, *inputs, **kwargs)`` builds the expression for any plugin.
The plugins listed in ``PLUGINS`` also have a helper of their own, taking
the input columns first and then the parameters by position or keyword::

    import polars as pl
    from norvalis.plugins import sma, rsi

    df.with_columns(sma(pl.col("close"), period=20).alias("sma20"),
                    rsi("close", timeperiod=14).alias("rsi14"))

Every plugin here is stateful (each row depends on the rows before it), so
expressions are registered with ``is_elementwise=False``: Polars must hand
the plugin the whole column, never batches of it.
"""

from __future__ import annotations

from typing import Any, Dict, Sequence, Tuple

from . import _lib

__all__ = ["lib_path", "plugin", "PLUGINS"]


def lib_path() -> str:
    """Path of the shared object that holds the plugin exports."""
    return _lib.__file__


# name -> (number of column inputs, keyword names in record order)
PLUGINS: Dict[str, Tuple[int, Tuple[str, ...]]] = {
    "sma": (1, ("period",)),
    "ema": (1, ("period",)),
    "rsi": (1, ("timeperiod",)),
}


def plugin(name: str, *inputs: Any, is_elementwise: bool = False, changes_length: bool = False, **kwargs: Any):
    """Expression calling the plugin ``name`` on ``inputs`` (expressions or
    column names) with keyword arguments ``kwargs`` (pickled for the plugin)."""
    import polars as pl
    from polars.plugins import register_plugin_function

    args = [pl.col(a) if isinstance(a, str) else a for a in inputs]
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=args,
        kwargs=kwargs or None,
        is_elementwise=is_elementwise,
        changes_length=changes_length,
    )


def _make_helper(name: str, n_inputs: int, keywords: Sequence[str]):
    def helper(*args: Any, **kwargs: Any):
        if len(args) < n_inputs:
            raise TypeError(f"{name}() takes {n_inputs} column argument(s), got {len(args)}")
        inputs, rest = args[:n_inputs], args[n_inputs:]
        if len(rest) > len(keywords):
            raise TypeError(f"{name}() takes at most {n_inputs + len(keywords)} positional arguments")
        for key, value in zip(keywords, rest):
            if key in kwargs:
                raise TypeError(f"{name}() got multiple values for argument '{key}'")
            kwargs[key] = value
        return plugin(name, *inputs, **kwargs)

    helper.__name__ = helper.__qualname__ = name
    cols = ", ".join(f"expr{i}" for i in range(n_inputs)) if n_inputs > 1 else "expr"
    helper.__doc__ = f"{name}({cols}, {', '.join(keywords)}): the '{name}' plugin as a Polars expression."
    return helper


for _name, (_n, _keys) in PLUGINS.items():
    globals()[_name] = _make_helper(_name, _n, _keys)
    __all__.append(_name)
del _name, _n, _keys

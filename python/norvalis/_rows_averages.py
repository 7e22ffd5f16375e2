"""Plugin rows of the hand-written averages (see plugins.py and _row.py)."""

from ._row import VALUES, row

ROWS = {
    "sma": row(VALUES, ("period",)),
    "ema": row(VALUES, ("period",)),
    "rsi": row(VALUES, ("timeperiod",)),
}

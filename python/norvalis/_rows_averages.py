"""Plugin rows of the hand-written averages (see plugins.py)."""

ROWS = {
    "sma": (1, ("period",)),
    "ema": (1, ("period",)),
    "rsi": (1, ("timeperiod",)),
}

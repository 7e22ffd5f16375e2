"""Plugin rows of the averages (see plugins.py and _row.py): the
hand-written sma, ema and rsi, then the averages on the custom frame."""

from ._row import HLC, SERIES, VALUES, row, struct

ROWS = {
    "sma": row(VALUES, ("period",)),
    "ema": row(VALUES, ("period",)),
    "rsi": row(VALUES, ("timeperiod",)),
    "zlema": row(SERIES, ("period",), nulls="null_as_zero"),
    "mavp": row(("value", "period"), ("minperiod", "maxperiod", "matype"), nulls="null_as_nan", inert=("matype",),
                note="Always the simple mean of the last `period` values, `period` read per row and held between "
                     "minperiod and maxperiod."),
    "hma": row(SERIES, ("period",), nulls="null_as_zero"),
    "alma": row(SERIES, ("period", "offset", "sigma"), nulls="null_as_zero"),
    "adaptive_ema": row(HLC, ("period", "pds"), nulls="null_as_nan"),
    "tradj_ema": row(HLC, ("period", "pds", "mltp"), nulls="null_as_nan"),
    "tema": row(SERIES, ("period",), nulls="null_as_zero"),
    "mama": row(SERIES, ("fastlimit", "slowlimit"), struct("mama", "fama"), "nan_gate"),
}

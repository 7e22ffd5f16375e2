"""Plugin rows of the classic technical-analysis functions (see plugins.py):
name -> (number of column inputs, keyword names in record order)."""

_PERIOD = ("timeperiod",)

ROWS = {
    # arithmetic, rolling windows, statistics, volatility, volume
    "add": (2, ()),
    "sub": (2, ()),
    "mult": (2, ()),
    "div": (2, ()),
    "max": (1, _PERIOD),
    "min": (1, _PERIOD),
    "maxindex": (1, _PERIOD),
    "minindex": (1, _PERIOD),
    "sum": (1, _PERIOD),
    "wma": (1, _PERIOD),
    "ta_linearreg": (1, _PERIOD),
    "ta_linearreg_slope": (1, _PERIOD),
    "ta_linearreg_intercept": (1, _PERIOD),
    "ta_linearreg_angle": (1, _PERIOD),
    "ta_tsf": (1, _PERIOD),
    "ta_beta": (2, _PERIOD),
    "ta_correl": (2, _PERIOD),
    "ta_trange": (3, ()),
    "ta_atr": (3, _PERIOD),
    "ta_natr": (3, _PERIOD),
    "obv": (2, ()),
    "bop": (4, ()),
    "macd": (1, ("fast", "slow", "signal")),
    "bbands": (1, ("timeperiod", "nbdevup", "nbdevdn", "matype")),
    # momentum over one price column
    "cmo": (1, _PERIOD),
    "mom": (1, _PERIOD),
    "roc": (1, _PERIOD),
    "rocp": (1, _PERIOD),
    "rocr": (1, _PERIOD),
    "rocr100": (1, _PERIOD),
    "trix": (1, _PERIOD),
    "apo": (1, ("fastperiod", "slowperiod", "matype")),
    "ppo": (1, ("fastperiod", "slowperiod", "matype")),
    # overlap
    "macdext": (1, ("fastperiod", "fastmatype", "slowperiod", "slowmatype", "signalperiod", "signalmatype")),
    "macdfix": (1, ("signalperiod",)),
    "trima": (1, _PERIOD),
    "midpoint": (1, _PERIOD),
    "midprice": (2, _PERIOD),
    "kama": (1, _PERIOD),
    "t3": (1, ("timeperiod", "vfactor")),
    "dema": (1, _PERIOD),
}

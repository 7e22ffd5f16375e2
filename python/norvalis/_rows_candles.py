"""Plugin rows of the 61 candlestick patterns (see plugins.py and _row.py):
open, high, low and close, no keyword."""

from ._row import OHLC, row

_CODE = ("The pattern's code per row: 100.0 or -100.0 where it appears (by its direction), 0.0 elsewhere and "
         "while it warms up; the hikkake patterns give 200.0 or -200.0 when confirmed.")

ROWS = {name: row(OHLC, note=_CODE) for name in (
    "cdl_2crows", "cdl_3blackcrows", "cdl_3inside", "cdl_3linestrike", "cdl_3outside", "cdl_3starsinsouth",
    "cdl_3whitesoldiers", "cdl_abandonedbaby", "cdl_advanceblock", "cdl_belthold", "cdl_breakaway",
    "cdl_closingmarubozu", "cdl_concealbabyswall", "cdl_counterattack", "cdl_darkcloudcover", "cdl_doji",
    "cdl_dojistar", "cdl_dragonflydoji", "cdl_engulfing", "cdl_eveningdojistar", "cdl_eveningstar",
    "cdl_gapsidesidewhite", "cdl_gravestonedoji", "cdl_hammer", "cdl_hangingman", "cdl_harami", "cdl_haramicross",
    "cdl_highwave", "cdl_hikkake", "cdl_hikkakemod", "cdl_homingpigeon", "cdl_identical3crows", "cdl_inneck",
    "cdl_invertedhammer", "cdl_kicking", "cdl_kickingbylength", "cdl_ladderbottom", "cdl_longleggeddoji",
    "cdl_longline", "cdl_marubozu", "cdl_matchinglow", "cdl_mathold", "cdl_morningdojistar", "cdl_morningstar",
    "cdl_onneck", "cdl_piercing", "cdl_rickshawman", "cdl_risefall3methods", "cdl_separatinglines",
    "cdl_shootingstar", "cdl_shortline", "cdl_spinningtop", "cdl_stalledpattern", "cdl_sticksandwich",
    "cdl_takuri", "cdl_tasukigap", "cdl_thrusting", "cdl_tristar", "cdl_unique3river", "cdl_upsidegap2crows",
    "cdl_xsidegap3methods",
)}

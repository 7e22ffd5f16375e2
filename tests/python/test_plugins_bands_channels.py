"""The band and channel plugins (sve_volatility_bands, ttm_squeeze,
donchian_channels, keltner_channels, exp_dev_bands, ichimoku_cloud) through
real Polars queries: documented examples, null and NaN rows and edge cases.
Keltner channels and the TTM squeeze are compared with their Python classes
in test_parity.py, the SVE bands with their core in test_custom_cores.py."""

import math

from _custom_support import DBL_MAX, NAN, f64, run, run_columns


def test_sve_volatility_bands_examples():
    sve = run("sve_volatility_bands", f64(h=[11, 12, 13], l=[9, 10, 11], c=[10, NAN, 0]), "h", "l", "c",
              bands_period=2, bands_deviation=2.0, low_band_adjust=0.9, mid_line_length=2)
    assert sve[0] == (10.0 + 10.0 * (2.0 * 2.0 / 10.0), 10.0, 10.0 - 10.0 * (2.0 * 2.0 * 0.9 / 10.0))
    assert all(math.isnan(x) for x in sve[1]) and math.isnan(sve[2][0]) and math.isnan(sve[2][2])


def test_ttm_squeeze_examples():
    # A null row of the squeeze feeds zeros; NaN never squeezes.
    t1 = run("ttm_squeeze", f64(h=[11, None, 12], l=[9, None, 10], c=[10, None, 11]), "h", "l", "c", period=3,
             multiplier_bb=2.0, multiplier_kc=1.5)
    t2 = run("ttm_squeeze", f64(h=[11, 0, 12], l=[9, 0, 10], c=[10, 0, 11]), "h", "l", "c", period=3,
             multiplier_bb=2.0, multiplier_kc=1.5)
    assert t1 == t2 and all(isinstance(s, bool) for _, s in t1)
    tn = run("ttm_squeeze", f64(h=[11, 12], l=[9, 10], c=[10, NAN]), "h", "l", "c", period=3, multiplier_bb=2.0,
             multiplier_kc=1.5)
    assert tn[1][1] is False


def test_donchian_channels_examples():
    dc = run("donchian_channels", f64(h=[3, 5, 4], l=[1, None, 2]), "h", "l", period=2)
    assert dc == [(3.0, 2.0, 1.0), (5.0, 2.5, 0.0), (5.0, 2.5, 0.0)]
    assert run("donchian_channels", f64(h=[3.0], l=[1.0]), "h", "l", period=0) == [(-DBL_MAX, 0.0, DBL_MAX)]


def test_keltner_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    plain = run_columns("keltner_channels", [h, low, c], ema_period=3, atr_period=2, multiplier=2.0)
    gapped = run_columns("keltner_channels", [h[:2] + [99.0] + h[2:], low[:2] + [1.0] + low[2:], c[:2] + [None] + c[2:]],
                         ema_period=3, atr_period=2, multiplier=2.0)
    for p, g in zip(plain, gapped):
        assert g[2] is None and g[:2] + g[3:] == p
    upper, middle, lower = run_columns("keltner_channels", [h, low, c[:2] + [NAN, 11.0]], ema_period=3, atr_period=2,
                                       multiplier=2.0)
    assert all(math.isnan(x) for x in upper[2:] + middle[2:] + lower[2:])
    # ema_period 0: factor 2 on the typical price.
    tp = [(a + b + d) / 3 for a, b, d in zip(h, low, c)]
    middle = run_columns("keltner_channels", [h, low, c], ema_period=0, atr_period=2, multiplier=2.0)[1]
    assert middle[1] == tp[1] * 2 + tp[0] * (1 - 2)


def test_exp_dev_bands_cases():
    for use_sma in (False, True):
        upper, middle, lower = run_columns("exp_dev_bands", [[1.0, 2.0, None, 4.0, 5.0]], period=2, multiplier=2.0,
                                           use_sma=use_sma)
        assert not math.isnan(middle[1]) and math.isnan(middle[2]) and all(math.isnan(x) for x in upper[2:])
    out = run_columns("exp_dev_bands", [[1.0, 2.0]], period=0, multiplier=2.0, use_sma=True)
    assert all(math.isnan(x) for col in out for x in col)


def test_ichimoku_cloud_cases():
    h, low = [11.0, 12.0, 13.0, 12.5, 14.0], [9.0, 10.0, 11.0, 10.0, 12.0]
    tenkan, kijun, sa, sb = run_columns("ichimoku_cloud", [h, low], p1=2, p2=0, p3=3)
    assert tenkan[0] == 10.0 and tenkan[1] == 10.5 and kijun == [0.0] * 5
    assert sa == [t / 2 for t in tenkan] and sb[2] == 11.0
    assert all(math.isnan(x) for col in run_columns("ichimoku_cloud", [[None], [1.0]], p1=2, p2=2, p3=2) for x in col)

"""The filter plugins (kinematic_kalman, reverse_ema, autotune_filter,
kalman) through real Polars queries: documented examples, null and NaN rows
and edge cases. The recurrences of the kinematic Kalman filter and the
reverse EMA are followed on a long stream in test_custom_cores.py."""

import math

import pytest

from _custom_support import NAN, assert_same, f64, run, run_columns, same


def test_kinematic_kalman_examples():
    assert_same(run("kinematic_kalman", f64(x=[0, 1, 2]), "x", q_pos=0, q_vel=0, r=1), [0.0, 2 / 3, 5 / 3], rel=1e-15)
    assert run("kinematic_kalman", f64(x=[4.5] * 5), "x", q_pos=0, q_vel=0, r=1) == [4.5] * 5
    assert_same(run("kinematic_kalman", f64(x=[1, None, 2]), "x", q_pos=0, q_vel=0, r=1), [1.0, NAN, NAN])


def test_reverse_ema_examples():
    assert_same(run("reverse_ema", f64(x=[5.0] * 6), "x", alpha=0.1), [5.0 * 0.9 ** 256] * 6, rel=1e-12)
    xs = [float(i * i) for i in range(12)]
    want = [xs[i] - xs[max(i - 8, 0)] for i in range(12)]
    assert run("reverse_ema", f64(x=xs), "x", alpha=1.0) == want
    assert_same(run("reverse_ema", f64(x=[2.0, 3.0, NAN, 1.0]), "x", alpha=0.0), [2.0, 2.0, NAN, NAN])
    assert_same(run("reverse_ema", f64(x=[1.0, 2.0, 3.0, None, 4.0]), "x", alpha=0.5)[3:], [NAN, NAN])


def test_autotune_filter_cases():
    xs = [math.sin(i / 3.0) + i * 0.01 for i in range(40)]
    got = run_columns("autotune_filter", [xs], window=5, bandwidth=0.3)[0]
    assert got[:9] == [0.0] * 9 and any(x != 0.0 for x in got[9:])


def test_kalman_cases():
    xs = [1.0, 3.0, 2.0, 5.0, 4.0, 6.0]
    same(run_columns("kalman", [xs], q=0.5, r=0.0)[0], xs)
    got = run_columns("kalman", [xs], q=0.0, r=0.0)[0]
    assert got[:2] == xs[:2] and all(math.isnan(x) for x in got[2:])
    assert run_columns("kalman", [xs], q=1.0, r=1.0)[0][1] == pytest.approx(1.0 + (2 / 3) * (3.0 - 1.0))
    assert all(math.isnan(x) for x in run_columns("kalman", [[None] + xs[1:]], q=1.0, r=1.0)[0])
    with_null = run_columns("kalman", [xs[:4] + [None, 6.0]], q=1.0, r=1.0)[0]
    assert with_null[:4] == run_columns("kalman", [xs], q=1.0, r=1.0)[0][:4] and all(math.isnan(x) for x in with_null[4:])

"""The report's HTML tearsheet from Python: arguments, the file write, and a
render in headless Chromium."""

import errno
import math
import os
import pathlib
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import zlib

import polars as pl
import pytest

from norvalis._lib import _backtest as bt

GENERATED = re.compile(r"<th>Generated at \(UTC\)</th><td>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ</td>")


def frame(n=300, period=20):
    """Daily bars over several months; the signal flips every `period` bars."""
    return pl.DataFrame({
        "timestamp": [1_704_067_200 + i * 86_400 for i in range(n)],
        "close": [100 + 10 * math.sin(i / 15) + 0.05 * i for i in range(n)],
        "signal": [10.0 if (i // period) % 2 == 0 else -10.0 for i in range(n)],
    })


@pytest.fixture(scope="module")
def report():
    return bt.BacktestEngine().backtest_with_report(frame())


def without_clock(page):
    return GENERATED.sub("<th>Generated at (UTC)</th><td>T</td>", page)


def test_to_html_defaults_and_options(report):
    page = report.to_html()
    assert page.startswith("<!DOCTYPE html>\n") and page.endswith("</html>")
    assert page.count("Norvalis Backtest Report") == 3
    assert 'aria-label="Rolling Sharpe (20-bar)"' in page and "Benchmark-Relative" not in page
    assert "<script" not in page and "http://" not in page.replace('xmlns="http://www.w3.org/2000/svg"', "")
    assert len(GENERATED.findall(page)) == 1

    page = report.to_html(title='R&D "q" <x>', seed=7, run_metadata=[("k", "v"), ("a<", "b&")], rolling_window=1)
    esc = "R&amp;D &quot;q&quot; &lt;x&gt;"
    assert f"<title>{esc}</title>" in page and f"<h1>{esc}</h1>" in page
    assert re.search(rf"<th>Title</th><td>{esc}</td></tr><tr>{GENERATED.pattern}</tr><tr><th>Seed</th><td>7</td></tr>"
                     r"<tr><th>k</th><td>v</td></tr><tr><th>a&lt;</th><td>b&amp;</td></tr></tbody>", page)
    assert 'aria-label="Rolling Vol (2-bar, annualized)"' in page

    assert "Benchmark-Relative" in report.to_html(benchmark_returns=[0.01 * math.sin(i) for i in range(299)])


@pytest.mark.parametrize(
    "kwargs, exc, pattern",
    [
        ({"seed": -1}, OverflowError, None),
        ({"run_metadata": {"k": "v"}}, TypeError, "^argument 'run_metadata': 'dict' object cannot be converted"),
        ({"run_metadata": [("k", 1)]}, TypeError, "^argument 'run_metadata': "),
        ({"title": 5}, TypeError, "^argument 'title': "),
        ({"rolling_window": -3}, OverflowError, None),
        ({"benchmark_returns": "x"}, TypeError, "^argument 'benchmark_returns': "),
    ],
)
def test_to_html_argument_errors(report, kwargs, exc, pattern):
    with pytest.raises(exc, match=pattern):
        report.to_html(**kwargs)


def test_save_html_writes_the_whole_page(report, tmp_path):
    # a long blotter makes a page well beyond one write's worth
    big = bt.BacktestEngine().backtest_with_report(frame(n=20_000, period=3))
    path = tmp_path / "page.html"
    path.write_bytes(b"x" * 5_000_000)  # truncated, not overwritten in place
    assert big.save_html(str(path), title="Big", seed=3) is None
    written = path.read_bytes()
    assert len(written) > 1_000_000
    assert without_clock(written.decode("utf-8")) == without_clock(big.to_html(title="Big", seed=3))
    assert not written.startswith(b"\xef\xbb\xbf") and written.endswith(b"</html>")


def test_save_html_replaces_the_file_whole(report, tmp_path):
    # The page replaces the file in one step: mode kept, links written
    # through, nothing else left in the directory.
    real = tmp_path / "real.html"
    real.write_text("old")
    real.chmod(0o640)
    (tmp_path / "link.html").symlink_to(real)
    report.save_html(str(tmp_path / "link.html"))
    assert (tmp_path / "link.html").is_symlink() and real.read_text().endswith("</html>")
    assert real.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.html", "real.html"]


# Links are followed as open() follows them, and stay links. Each case:
# links to make (name: link text, "{tmp}" for the test's folder), regular
# files to make, then the file that receives the page or the error number.
LINK_CASES = {
    "to a file": ({"a/link.html": "real.html"}, ["a/real.html"], "a/real.html"),
    "dangling, same folder": ({"a/link.html": "new.html"}, [], "a/new.html"),
    "dangling, other folder": ({"a/link.html": "../b/new.html"}, [], "b/new.html"),
    # the second link's text is read against its own folder
    "chain": ({"a/link.html": "{tmp}/b/mid", "b/mid": "new.html"}, [], "b/new.html"),
    "loop": ({"a/link.html": "other", "a/other": "link.html"}, [], errno.ELOOP),
    "into a missing folder": ({"a/link.html": "../missing/new.html"}, [], errno.ENOENT),
    "to a folder": ({"a/link.html": "../b"}, [], errno.EISDIR),
}


@pytest.mark.parametrize("links, files, outcome", LINK_CASES.values(), ids=LINK_CASES.keys())
def test_save_html_follows_links(report, tmp_path, links, files, outcome):
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
    for name in files:
        (tmp_path / name).write_text("old")
    for name, text in links.items():
        (tmp_path / name).symlink_to(text.format(tmp=tmp_path))
    before = {p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*")}
    given = str(tmp_path / "a" / "link.html")
    if isinstance(outcome, str):
        assert report.save_html(given, seed=5) is None
        written = (tmp_path / outcome).read_text()
        assert without_clock(written) == without_clock(report.to_html(seed=5))
        before.add(outcome)
    else:
        with pytest.raises(OSError) as e:
            report.save_html(given)
        assert type(e.value) is OSError and e.value.errno is None
        assert str(e.value) == f"{os.strerror(outcome)} (os error {outcome}): {given!r}"
    assert {p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*")} == before
    for name, text in links.items():
        assert os.readlink(tmp_path / name) == text.format(tmp=tmp_path)


def test_save_html_waits_for_a_fifo_reader_that_comes_late(tmp_path):
    # The writer waits for a reader that opens the FIFO half a second later,
    # then for each pipe-ful to be read: a page of many pipe-fuls arrives
    # whole.
    fifo, bars = tmp_path / "pipe", tmp_path / "bars.ipc"
    os.mkfifo(fifo)
    frame(n=20_000, period=3).write_ipc(bars)
    code = ("import polars as pl\nfrom norvalis._lib import _backtest as bt\n"
            f"report = bt.BacktestEngine().backtest_with_report(pl.read_ipc({str(bars)!r}))\n"
            "print('ready', flush=True)\n"
            f"report.save_html({str(fifo)!r}, seed=5)\n")
    writer = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=os.environ)
    try:
        assert writer.stdout.readline() == "ready\n", writer.stderr.read()
        time.sleep(0.5)
        reader = subprocess.run([sys.executable, "-c", "import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read())",
                                 str(fifo)], capture_output=True, timeout=120)
        out, err = writer.communicate(timeout=60)
    finally:
        writer.kill()
        writer.wait()
    assert writer.returncode == 0, err
    big = bt.BacktestEngine().backtest_with_report(frame(n=20_000, period=3))
    page = reader.stdout.decode()
    assert len(page) > 1_000_000 and without_clock(page) == without_clock(big.to_html(seed=5))
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def test_a_write_failing_part_way_leaves_the_earlier_report(tmp_path):
    # In a child limited to files of 8 KiB, writing the page fails part-way.
    path = tmp_path / "report.html"
    path.write_text("earlier report")
    code = f"""
import resource, signal
import polars as pl
from norvalis._lib import _backtest as bt
df = pl.DataFrame({{"timestamp": list(range(300)), "close": [100.0 + i % 7 for i in range(300)],
                   "signal": [float(i % 20 < 10) for i in range(300)]}})
report = bt.BacktestEngine().backtest_with_report(df)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.RLIM_INFINITY))
try:
    report.save_html({str(path)!r})
    print("written")
except OSError as e:
    print(e)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"File too large (os error 27): {str(path)!r}"
    assert path.read_text() == "earlier report"
    assert [p.name for p in tmp_path.iterdir()] == ["report.html"]


def test_save_html_writes_through_to_a_fifo_a_device_and_stdout(report, tmp_path):
    # A FIFO (and a link to it) receives the page and stays a FIFO.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    (tmp_path / "link").symlink_to(fifo)
    for target in (fifo, tmp_path / "link"):
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()), daemon=True)
        reader.start()
        assert report.save_html(str(target), seed=5) is None
        reader.join(timeout=60)
        assert without_clock(got[0].decode()) == without_clock(report.to_html(seed=5))
        assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link", "pipe"]

    # A socket cannot be opened for writing: the system's error, the socket kept.
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    with pytest.raises(OSError, match=r"^No such device or address \(os error 6\): "):
        report.save_html(str(tmp_path / "sock"))
    assert stat.S_ISSOCK(os.stat(tmp_path / "sock").st_mode)
    sock.close()

    # Device nodes of our own (never the system's): the full device fails
    # with ENOSPC, the null device takes the page; both stay devices.
    try:
        os.mknod(tmp_path / "full", 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        os.mknod(tmp_path / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pass
    else:
        with pytest.raises(OSError, match=r"^No space left on device \(os error 28\): "):
            report.save_html(str(tmp_path / "full"))
        assert report.save_html(str(tmp_path / "null")) is None
        for name in ("full", "null"):
            assert stat.S_ISCHR(os.stat(tmp_path / name).st_mode)

    # /dev/stdout of a child whose stdout is a pipe prints the page.
    code = ("import polars as pl\nfrom norvalis._lib import _backtest as bt\n"
            "df = pl.DataFrame({'timestamp': [0, 1, 2], 'close': [1.0, 2.0, 3.0], 'signal': [1.0, 1.0, 0.0]})\n"
            "print('before', flush=True)\n"
            "bt.BacktestEngine().backtest_with_report(df).save_html('/dev/stdout', title='piped')\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("before\n<!DOCTYPE html>") and done.stdout.endswith("</html>")
    assert "<h1>piped</h1>" in done.stdout

    # A descriptor named directly writes to the open file (appended), never
    # over the name it was opened by: the descriptor keeps the one file.
    out = tmp_path / "out.txt"
    with open(out, "wb") as f:
        f.write(b"before\n")
        f.flush()
        for path in (f"/proc/self/fd/{f.fileno()}", f"/dev/fd/{f.fileno()}"):
            assert report.save_html(path, seed=5) is None
            assert os.fstat(f.fileno()).st_ino == os.stat(out).st_ino, path
    text = out.read_text()
    assert text.startswith("before\n<!DOCTYPE html>") and text.count("</html>") == 2


def test_save_html_failures(report, tmp_path):
    target = tmp_path / "x.html"
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object cannot be converted to 'PyString'$"):
        report.save_html(target)
    assert not target.exists()
    missing = str(tmp_path / "missing" / "x.html")
    with pytest.raises(OSError) as e:
        report.save_html(missing)
    assert str(e.value) == f"No such file or directory (os error 2): {missing!r}"
    assert e.value.errno is None
    with pytest.raises(OSError, match=r"^Is a directory \(os error 21\): '"):
        report.save_html(str(tmp_path))
    with pytest.raises(OSError, match="NUL byte"):  # an unusable name fails like a failed create
        report.save_html(str(tmp_path / "a\0b.html"))
    with pytest.raises(OverflowError):  # arguments are converted before anything is written
        report.save_html(str(target), seed=-1)
    assert not target.exists()


# ---- headless Chromium ----------------------------------------------------------------


def distinct_rows(png):
    """Number of distinct scanlines of a PNG: a blank page has one or two,
    a rendered page hundreds. Filtered rows are compared as they are, which
    is enough to tell content from none."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, bpp = 8, b"", 0, 0, 0
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind, body = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            bpp = {2: 3, 6: 4}[colour] * depth // 8
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * bpp
    assert len(raw) == stride * height
    return len({raw[r * stride + 1:(r + 1) * stride] for r in range(height)}), height


def render(tmp_path, page):
    html = tmp_path / "page.html"
    html.write_text(page, encoding="utf-8")
    shot = tmp_path / "shot.png"
    proc = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr", "--v=0",
         f"--user-data-dir={tmp_path / 'profile'}", f"--screenshot={shot}", "--window-size=1000,1600",
         html.as_uri()],
        capture_output=True, text=True, timeout=120,
        env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},  # e.g. a sanitizer runtime
    )
    assert proc.returncode == 0, proc.stderr
    console = [line for line in proc.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line or "net::ERR" in line]
    return shot.read_bytes(), console


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_page_renders_in_chromium(report, tmp_path):
    png, console = render(tmp_path, report.to_html(seed=1, run_metadata=[("strategy", "flip-20")]))
    assert console == []
    rows, height = distinct_rows(png)
    assert height == 1600 and rows > 200

    # Both checks can fail: a blank page with a script error trips them.
    blank_png, errors = render(tmp_path, "<!DOCTYPE html><html><body><script>undefinedFn()</script></body></html>")
    assert distinct_rows(blank_png)[0] < 5 and errors


# ---- multi-symbol reports -------------------------------------------------------------


def three_symbol_frame(days=120):
    rows = []
    for i in range(days):
        for k, sym in enumerate(["AAA", "BBB", "CCC"]):
            rows.append((1_704_067_200 + i * 86_400, sym, 50.0 * (k + 1) + 8 * math.sin(i / (9 + 4 * k)) + 0.1 * i,
                         1.0 if (i // (10 + 5 * k)) % 2 == 0 else 0.0))
    return pl.DataFrame(rows, schema=["timestamp", "sym", "close", "signal"], orient="row")


def polyline(page, label):
    m = re.search(rf'aria-label="{re.escape(label)}">\n  <rect[^\n]*\n  <polyline [^\n]*points="([^"]*)"/>', page)
    assert m, label
    return m.group(1)


def expected_points(values, width=720, height=220, pad=8.0):
    values = [v for v in values if math.isfinite(v)]
    lo, hi = min(values), max(values)
    span, n = max(hi - lo, 1e-12), max(len(values), 2)
    return " ".join(f"{pad + (width - 2 * pad) * k / (n - 1):.1f},{pad + (1 - (v - lo) / span) * (height - 2 * pad):.1f}"
                    for k, v in enumerate(values))


@pytest.mark.parametrize("mode", ["independent_books", "shared_capital"])
def test_multi_symbol_charts_and_heatmap_read_the_portfolio_rows_only(mode):
    config = bt.BacktestConfig(symbol_col="sym", portfolio_mode=mode, execution_delay="same_bar")
    report = bt.BacktestEngine(config).backtest_with_report(three_symbol_frame())
    page = report.to_html()
    eq = report.equity_curve.filter(pl.col("symbol").is_null())
    equity = eq["equity"].to_list()
    assert len(equity) == 120
    assert polyline(page, "Equity") == expected_points(equity)
    peak, drawdown = -math.inf, []
    for v in equity:
        peak = max(peak, v)
        drawdown.append((peak - v) / peak * 100 if peak > 0 else 0.0)
    assert polyline(page, "Drawdown %") == expected_points(drawdown)
    assert polyline(page, "Rolling Sharpe (20-bar)").count(" ") == 119 - 20  # 119 returns, windows of 20
    # 120 days from 2024-01-01: January to April, chained from the first
    # portfolio row.
    heat = re.search(r"<tr><th>2024</th>(.*?)</tr>", page).group(1)
    cells = re.findall(r"<td[^>]*>([^<]*)</td>", heat)
    assert len(cells) == 12 and cells[4:] == ["\u2014"] * 8
    assert cells[0] != "\u2014"
    # The first month's return is against the first portfolio row, not a symbol's.
    jan_end = [v for t, v in zip(eq["ts"].to_list(), equity) if t < 1_706_745_600][-1]
    assert cells[0] == f"{(jan_end - equity[0]) / equity[0] * 100:+.2f}%"


@pytest.mark.parametrize("mode", ["independent_books", "shared_capital"])
def test_multi_symbol_blotter_names_each_trades_symbol_in_frame_order(mode, report):
    config = bt.BacktestConfig(symbol_col="sym", portfolio_mode=mode, execution_delay="same_bar")
    multi = bt.BacktestEngine(config).backtest_with_report(
        three_symbol_frame().with_columns(sym=pl.col("sym").replace({"BBB": 'B&<"b">'})))
    blotter = re.search(r"<h2>Trade Blotter</h2>.*?<tbody>(.*?)</tbody>", multi.to_html()).group(1)
    rows = re.findall(r"<tr><td>(\d+)</td><td>([^<]*)</td><td>(long|short)</td>", blotter)
    trades = multi.trades
    assert len(rows) == trades.height > 3
    assert [(int(i), s) for i, s, _ in rows] == list(zip(trades["trade_id"].to_list(),
                                                         [s.replace("&", "&amp;").replace("<", "&lt;")
                                                          .replace(">", "&gt;").replace('"', "&quot;")
                                                          for s in trades["symbol"].to_list()]))
    assert "<th>#</th><th>Symbol</th><th>Side</th>" in multi.to_html()
    # One book: no Symbol column.
    assert "<th>#</th><th>Side</th>" in report.to_html() and "Symbol" not in report.to_html()

"""norvalis: quant-trading analytics with a C++ core.

Importing the package loads the extension ``norvalis._lib``, which registers
its submodules (``norvalis._norvalis``, ``norvalis._backtest``, ``norvalis._bars``,
``norvalis._patterns``, ``norvalis._portfolio``) in ``sys.modules``.
"""

from . import _lib
from ._lib import __version__

__all__ = ["__version__"]

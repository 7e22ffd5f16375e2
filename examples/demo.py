"""A short tour of what norvalis offers."""

import sys

import norvalis
from norvalis import _lib

print(f"norvalis {norvalis.__version__}")
print("submodules:", ", ".join(n for n in _lib.__all__ if n != "__version__"))
for name in _lib.__all__[:-1]:
    mod = sys.modules["norvalis." + name]
    print(f"  norvalis.{name}: {len(getattr(mod, '__all__', []))} names")

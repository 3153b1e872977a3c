"""Application packages for many-tile processors: read, validate, write and query packages, and
analyse profile reports. `quv_package.fleet` analyses many reports at once on Dask; importing this
package loads neither Dask nor pandas."""

from quv_package import _core
from quv_package._core import *  # noqa: F401,F403 (the records, operations and analysis)

__doc__ = _core.__doc__
__version__: str = _core.__version__

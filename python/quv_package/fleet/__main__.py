"""`python3 -m quv_package.fleet table GLOB` and `… compare A_GLOB B_GLOB`."""

import sys

from quv_package.fleet._command import main

if __name__ == "__main__":
    sys.exit(main())

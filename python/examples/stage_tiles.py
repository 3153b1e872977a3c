#!/usr/bin/python3
"""Stages every tile's memory image of a package the way a loader does: the package is mapped, not
read, and each image is copied once into one reused staging buffer, from which it would go to the
device. Prints each tile's load address, image length and a checksum of what was staged.

    stage_tiles.py PACKAGE
"""

import sys
import zlib

import numpy

import quv_package as q


def staging_size(view):
    """The longest image of any tile: from its lowest segment address to its highest end."""
    longest = 0
    for tile in view.tiles:
        if len(tile.segments) == 0:
            continue
        start = min(segment.address for segment in tile.segments)
        end = max(segment.address + segment.memory_size for segment in tile.segments)
        longest = max(longest, end - start)
    return longest


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    try:
        view = q.PackageView.open(sys.argv[1])
    except q.PackageError as error:
        print(f"stage_tiles: {error}", file=sys.stderr)
        return 1
    staging = numpy.empty(staging_size(view), dtype=numpy.uint8)
    for tile in view.tiles:
        if len(tile.segments) == 0:
            continue
        length = view.tile_image_into(tile.physical_tile, staging)
        base = view.tile_load_base(tile.physical_tile)
        checksum = zlib.crc32(staging[:length])
        print(f"tile {tile.physical_tile}: 0x{base:x} {length} bytes crc32 {checksum:08x}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Builds a package the way a compiler back end hands over its output: one code array per tile,
an input and an output tensor, an entry point, and a profile plan for tile 0; then saves it.

    build_package.py OUTPUT [--tiles N] [--code-bytes N]

The tiles come from a generator, so the package holds each tile's code once; the arrays built
here are dropped as soon as their tile is made.
"""

import argparse
import sys

import numpy

import quv_package as q

TILE_BASE = 0x4C000


def tile_image(tile, code_bytes, rng):
    code = rng.integers(0, 256, code_bytes, dtype=numpy.uint8)
    return q.TileImage(physical_tile=tile, entry_point=TILE_BASE,
                       segments=[q.Segment(address=TILE_BASE, memory_size=code_bytes + 0x100,
                                           data=code, flags=1)])


def build(tiles, code_bytes):
    rng = numpy.random.default_rng(7)
    data_at = TILE_BASE + code_bytes  # the tensors live behind the code, in its zero tail
    return q.Application(
        compiler_version="back end 2.1",
        tiles=(tile_image(tile, code_bytes, rng) for tile in range(tiles)),
        inputs=[q.Binding(name="image", dtype="u8", shape=[16],
                          slices=[q.RegionSlice(tile=0, tile_address=data_at, size=16)])],
        outputs=[q.Binding(name="scores", dtype="f32", shape=[4],
                           slices=[q.RegionSlice(tile=tiles - 1, tile_address=data_at,
                                                 size=16)])],
        entry_points=[q.EntryPoint(name="main", command=1)],
        profile_tiles=[q.TileProfilePlan(physical_tile=0, steps=[
            q.ProfileStep(local_index=0, operation="conv", kind=q.StepKind.Compute,
                          kernel="conv3x3"),
            q.ProfileStep(local_index=1, phase=1, operation="sync",
                          kind=q.StepKind.Synchronization),
        ])],
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--tiles", type=int, default=4)
    parser.add_argument("--code-bytes", type=int, default=4096)
    arguments = parser.parse_args()
    application = build(arguments.tiles, arguments.code_bytes)
    try:
        application.validate()
        application.save(arguments.output)
    except q.PackageError as error:
        print(f"build_package: {error}", file=sys.stderr)
        return 1
    print(f"saved {len(application.tiles)} tiles to {arguments.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

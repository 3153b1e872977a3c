"""Profile reports of many runs, made fast: one application whose plan is built once, and each
run's counters drawn with NumPy and turned into a report by the library."""

import numpy as np

import quv_package as q

KERNELS = ["conv3x3", "matmul", "relu", "softmax", ""]
KINDS = [q.StepKind.Compute, q.StepKind.Compute, q.StepKind.Compute, q.StepKind.Exchange,
         q.StepKind.Synchronization]
# Typical cycles of a step of each kernel: conv and matmul above the exact range of the
# percentiles' histogram, the others within it.
SCALES = np.array([40_000, 9_000, 300, 2_000, 50])
TILE_BASE = 0x4C000


def application(tiles: int, steps: int) -> q.Application:
    """`tiles` tiles with the same plan of `steps` steps, cycling through the kernels."""
    plan = [q.ProfileStep(local_index=i, phase=i, operation=f"layer{i % 7}",
                          kind=KINDS[i % len(KINDS)], kernel=KERNELS[i % len(KERNELS)])
            for i in range(steps)]
    size = 4 * (steps + 1)
    return q.Application(
        outputs=[q.Binding(name="profile.cycles", dtype="u32", shape=[tiles * (steps + 1)],
                           slices=[q.RegionSlice(tile=tile, tile_address=TILE_BASE, size=size)
                                   for tile in range(tiles)])],
        profile_tiles=[q.TileProfilePlan(physical_tile=tile, steps=plan)
                       for tile in range(tiles)])


def report_bytes(app: q.Application, tiles: int, steps: int, rng: np.random.Generator,
                 slow_kernel: str = "", slowdown: float = 1.0) -> bytes:
    """One run's report: each step's cycles scatter around its kernel's scale; `slow_kernel`'s
    steps take `slowdown` times as long."""
    scale = SCALES[np.arange(steps) % len(SCALES)].astype(np.float64)
    if slow_kernel:
        scale[np.arange(steps) % len(KERNELS) == KERNELS.index(slow_kernel)] *= slowdown
    cycles = np.maximum(1, rng.gamma(4.0, scale / 4.0, size=(tiles, steps))).astype(np.uint64)
    starts = rng.integers(0, 2**32, size=(tiles, 1), dtype=np.uint64)
    counters = np.concatenate([starts, starts + np.cumsum(cycles, axis=1)], axis=1)
    buffer = (counters % 2**32).astype("<u4").tobytes()
    return app.profile_report(buffer, 1_000_000_000).write()

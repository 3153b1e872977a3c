"""Reports read a tile at a time: ProfileReportReader, and the analyses of a report from
ProfileReport.open, give what the whole read gives and refuse what it refuses with the same
sentence."""

import pandas
import pytest

import quv_package as q
from conftest import make_application, profile_steps


def tile(physical_tile, first_cycle, steps):
    counters = [(first_cycle + 0x100 * i) % 2**32 for i in range(len(steps) + 1)]
    return q.TileProfile(physical_tile=physical_tile, samples=[
        q.CycleSample(step=step, start_cycle=start, end_cycle=end)
        for step, start, end in zip(steps, counters, counters[1:])])


def many_tiles_report():
    """Tiles whose texts and metadata differ, so that a reused tile record carries old texts."""
    steps = profile_steps()
    other = [q.ProfileStep(local_index=0, operation="gemm", kind=q.StepKind.Compute,
                           kernel="gemm_" + "x" * 40,
                           metadata=[q.ProfileMetadata(name="reason", value="a"),
                                     q.ProfileMetadata(name="reason", value="b"),
                                     q.ProfileMetadata(name="width", value="8")])]
    return q.ProfileReport(clock_hz=1_000_000, tiles=[
        tile(3, 0xFFFFFF80, steps), tile(5, 10, other), q.TileProfile(physical_tile=7),
        tile(9, 0, steps[1:]), tile(11, 20, other + steps)])


@pytest.fixture
def saved(tmp_path):
    report = many_tiles_report()
    path = tmp_path / "run.prof"
    report.save(path)
    return report, path


@pytest.mark.parametrize("first, stop", [(0, None), (1, 4), (2, 3), (3, 3), (4, 100), (7, None)])
@pytest.mark.parametrize("include_metadata", [False, True])
def test_a_range_of_tiles_gives_the_whole_reads_frame_of_those_tiles(saved, first, stop,
                                                                      include_metadata):
    report, path = saved
    expected = q.ProfileReport(clock_hz=report.clock_hz,
                               tiles=report.tiles[first:stop]).to_pandas(include_metadata)
    for reader in (q.ProfileReportReader.open(path),
                   q.ProfileReportReader.read(path.read_bytes())):
        assert reader.tile_count == 5
        assert reader.clock_hz == 1_000_000
        frame = reader.to_pandas(first, stop, include_metadata=include_metadata)
        pandas.testing.assert_frame_equal(frame, expected)


@pytest.mark.parametrize("samples_per_tile", [[40, 1, 0, 3], [1, 40, 40, 40], [0, 0, 25, 7],
                                              [300, 300, 300]])
def test_frames_of_tiles_of_any_sizes_equal_the_whole_reads(tmp_path, samples_per_tile):
    # Read a tile at a time, the frame is sized from its first tiles before the rest are read.
    steps = profile_steps()
    report = q.ProfileReport(clock_hz=1_000_000, tiles=[
        tile(t, 7 * t, [steps[i % len(steps)] for i in range(count)])
        for t, count in enumerate(samples_per_tile)])
    path = tmp_path / "run.prof"
    report.save(path)
    expected = q.ProfileReport.read(path.read_bytes()).to_pandas(include_metadata=True)
    assert len(expected) == sum(samples_per_tile)
    pandas.testing.assert_frame_equal(
        q.ProfileReport.open(path).to_pandas(include_metadata=True), expected)
    pandas.testing.assert_frame_equal(
        q.ProfileReportReader.open(path).to_pandas(include_metadata=True), expected)


def test_reading_again_in_any_order_gives_the_same_frames(saved):
    report, path = saved
    reader = q.ProfileReportReader.open(path)
    whole = report.to_pandas(include_metadata=True)
    for first in (4, 0, 2, 1):
        reader.to_pandas(first, first + 1)
    pandas.testing.assert_frame_equal(reader.to_pandas(include_metadata=True), whole)


def test_refusals_are_the_whole_reads_sentences(saved, tmp_path):
    report, path = saved
    data = bytearray(path.read_bytes())
    # The long kernel name of tile 1 made invalid UTF-8: the header opens, the tile refuses.
    at = data.index(b"gemm_xxx")
    data[at + 4] = 0xFF
    with pytest.raises(q.PackageError) as whole:
        q.ProfileReport.read(bytes(data))
    reader = q.ProfileReportReader.read(data)
    reader.to_pandas(0, 1)
    with pytest.raises(q.PackageError) as streamed:
        reader.to_pandas()
    assert str(streamed.value) == str(whole.value)
    assert "tiles[1].samples[0].step.kernel" in str(whole.value)

    # A refused header, and the other kind of file, refuse at opening.
    data[8] = 9  # the schema version
    for bad, source in ((bytes(data), None), (None, tmp_path / "app.quv")):
        if source is not None:
            make_application().save(source)
        with pytest.raises(q.PackageError) as whole:
            q.ProfileReport.read(bad) if bad else q.ProfileReport.open(source)
        with pytest.raises(q.PackageError) as streamed:
            q.ProfileReportReader.read(bad) if bad else q.ProfileReportReader.open(source)
        assert str(streamed.value) == str(whole.value)


def test_tile_bounds_are_checked_as_integers(saved):
    _, path = saved
    reader = q.ProfileReportReader.open(path)
    with pytest.raises(OverflowError):
        reader.to_pandas(-1)
    with pytest.raises(TypeError):
        reader.to_pandas(stop_tile="2")
    # The fleet's histogram: a bucket's bits outside a value's 32 would shift past them.
    for bits in (-1, 0, 33, 1 << 20):
        with pytest.raises(ValueError, match="bits must be from 1 to 32"):
            reader._cycle_histogram(0, 1, "kernel", bits)
    assert len(reader._cycle_histogram(0, 1, "kernel", 32)) > 0


ANALYSES = {
    "to_pandas": lambda r: r.to_pandas(),
    "to_pandas with metadata": lambda r: r.to_pandas(include_metadata=True),
    "metadata_frame": lambda r: r.metadata_frame(),
    "exchange_frame": lambda r: r.exchange_frame(),
    "tile_summary": lambda r: r.tile_summary(),
    "kind_summary": lambda r: r.kind_summary(),
    "kernel_summary": lambda r: r.kernel_summary(top=None),
    "operation_summary": lambda r: r.operation_summary(top=1),
    "total_for": lambda r: (r.total_for(), r.total_for(kernel=""), r.total_for(operation="conv")),
    **{f"table by {by}": (lambda by: lambda r: r.table(by=by, sort_by="p90"))(by)
       for by in ("kernel", "operation", "kind", "tile", "step")},
    **{f"compare by {by}": (lambda by: lambda r: q.compare(r, r, by=by))(by)
       for by in ("kernel", "step")},
}


def assert_same(ours, theirs):
    if isinstance(ours, pandas.DataFrame):
        pandas.testing.assert_frame_equal(ours, theirs)
    else:
        assert ours == theirs


@pytest.mark.parametrize("clock_hz", [1_000_000, 0])
@pytest.mark.parametrize("analysis", ANALYSES.values(), ids=ANALYSES.keys())
def test_an_opened_reports_analyses_equal_the_whole_reads(tmp_path, analysis, clock_hz):
    report = many_tiles_report()
    report.clock_hz = clock_hz
    path = tmp_path / "run.prof"
    report.save(path)
    assert_same(analysis(q.ProfileReport.open(path)),
                analysis(q.ProfileReport.read(path.read_bytes())))


def test_an_opened_report_compared_with_any_other(saved, tmp_path):
    report, path = saved
    other = q.ProfileReport(clock_hz=1, tiles=report.tiles[1:3])
    other.save(tmp_path / "other.prof")
    expected = q.compare(report, other, by="step")
    def opened():
        return q.ProfileReport.open(path)

    def opened_other():
        return q.ProfileReport.open(tmp_path / "other.prof")

    for a, b in ((opened(), opened_other()), (opened(), other), (report, opened_other())):
        pandas.testing.assert_frame_equal(q.compare(a, b, by="step"), expected)


def test_an_opened_report_writes_the_whole_reads_trace(saved, tmp_path):
    report, path = saved
    for indent in (False, True):
        report.to_chrome_trace(tmp_path / "whole.json", indent=indent)
        q.ProfileReport.open(path).to_chrome_trace(tmp_path / "opened.json", indent=indent)
        assert (tmp_path / "opened.json").read_bytes() == (tmp_path / "whole.json").read_bytes()


def test_edits_of_an_opened_report_are_what_its_analyses_see(saved):
    report, path = saved
    opened = q.ProfileReport.open(path)
    opened.tiles[0].samples = []
    report.tiles[0].samples = []
    for analysis in ANALYSES.values():
        assert_same(analysis(opened), analysis(report))
    assert opened == report


def test_a_broken_tile_raises_from_each_use_of_an_opened_report(saved, tmp_path):
    _, path = saved
    data = bytearray(path.read_bytes())
    data[data.index(b"gemm_xxx") + 4] = 0xFF  # tile 1's kernel name made invalid UTF-8
    path.write_bytes(data)
    with pytest.raises(q.PackageError) as whole:
        q.ProfileReport.read(bytes(data))
    opened = q.ProfileReport.open(path)  # the header is sound
    uses = [*ANALYSES.values(), lambda r: r.tiles,
            lambda r: r.to_chrome_trace(tmp_path / "trace.json")]
    for use in uses:
        with pytest.raises(q.PackageError) as raised:
            use(opened)
        assert str(raised.value) == str(whole.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.prof"]

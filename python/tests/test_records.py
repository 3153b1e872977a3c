"""The records as Python classes: constructors, attributes that are live views, equality, short
reprs, documentation and enums."""

import copy
import inspect

import pytest

import quv_package as q

RECORDS = [
    "Application", "TileImage", "Segment", "Binding", "RegionSlice", "HostExchange", "HostPage",
    "HostCall", "HostSlice", "EntryPoint", "DeviceConfigWrite", "TileProfilePlan", "DebugSymbol",
    "DebugRegion", "ProfileReport", "TileProfile", "CycleSample", "ProfileStep",
    "ProfileMetadata", "ProfileExchangeActivity",
]


def fields(record_type):
    return [name for name, value in vars(record_type).items() if isinstance(value, property)]


def test_every_class_and_field_is_documented_and_the_module_has_a_version():
    assert q.__version__ == "0.1.0"
    for name in dir(q):
        value = getattr(q, name)
        if inspect.isclass(value) and value.__module__ == "quv_package":
            assert value.__doc__ and value.__doc__.strip(), name
    for name in RECORDS:
        record_type = getattr(q, name)
        assert fields(record_type), name
        for field in fields(record_type):
            assert getattr(record_type, field).__doc__, f"{name}.{field}"


@pytest.mark.parametrize("name", RECORDS)
def test_defaults_and_keywords_for_every_field(name):
    record_type = getattr(q, name)
    record = record_type()
    assert record == record_type()
    assert record != object()
    # Every field is a keyword of the constructor, and its value reads back.
    for field in fields(record_type):
        rebuilt = record_type(**{field: getattr(record, field)})
        assert rebuilt == record, field


def test_cxx_defaults():
    assert q.Application().compiler_version == "0.1.0"
    assert q.HostCall().invocations == 1
    assert q.ProfileStep().kind is q.StepKind.Exchange
    assert q.Segment().data == b""


@pytest.mark.parametrize(
    "record, expected",
    [
        (q.DeviceConfigWrite(offset=4, value=1), "DeviceConfigWrite(offset=4, value=1)"),
        (q.Segment(address=0x4C000, memory_size=3, data=b"\x01\xff", flags=2),
         "Segment(address=0x4c000, memory_size=3, data=<2 bytes: 01 ff>, flags=2)"),
        (q.Segment(data=bytes(range(9))),
         "Segment(address=0x0, memory_size=0, data=<9 bytes: 00 01 02 03 04 05 06 07 …>, "
         "flags=0)"),
        (q.ProfileMetadata(name='a"b\n', value="\x1b" + "x" * 50),
         'ProfileMetadata(name="a\\"b\\n", value="\\u{1b}' + "x" * 39 + '"… (51 bytes))'),
        (q.ProfileExchangeActivity(fanout=2, paired=True, kind=q.ExchangeActivityKind.PartnerBusy),
         "ProfileExchangeActivity(fanout=2, paired=True, kind=ExchangeActivityKind.PartnerBusy, "
         "start_cycle=0, end_cycle=0)"),
        (q.Binding(name="x", shape=list(range(10)), slices=[q.RegionSlice()] * 2),
         'Binding(name="x", dtype="", shape=[0, 1, 2, 3, 4, 5, 6, 7, … (10 items)], '
         "slices=<2 RegionSlice>)"),
    ],
)
def test_repr_is_short_with_hex_addresses(record, expected):
    assert repr(record) == expected


def test_repr_stays_short_for_a_large_package_and_debug_gives_everything():
    segment = q.Segment(address=0x4C000, memory_size=1 << 20, data=bytes(1 << 20))
    application = q.Application(compiler_version="c" * 10_000,
                                tiles=[q.TileImage(physical_tile=t, segments=[segment])
                                       for t in range(64)])
    assert len(repr(application)) < 1024
    assert "tiles=<64 TileImage>" in repr(application)
    assert len(repr(application.tiles)) < 1024
    assert repr(application.tiles).endswith("… (64 items)]")
    small = q.Segment(address=0x4C000, memory_size=3, data=b"\x01\xff", flags=2)
    assert small.debug() == "Segment { address: 311296, memory_size: 3, data: [1, 255], flags: 2 }"


def test_list_attributes_are_live_views():
    application = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(3)])
    tiles = application.tiles
    assert len(tiles) == 3 and tiles[-1].physical_tile == 2
    assert [tile.physical_tile for tile in tiles] == [0, 1, 2]
    assert [tile.physical_tile for tile in tiles[::2]] == [0, 2]
    # An edit through an element changes the package, whichever way the element was reached.
    application.tiles[0].physical_tile = 99
    tiles[1].segments = [q.Segment(address=0x4C000)]
    tiles[1].segments[0].flags = 7
    assert application.tiles[0].physical_tile == 99
    assert application.tiles[1].segments[0].flags == 7
    application.host_exchange.startup_mark = 7
    assert application.host_exchange.startup_mark == 7
    # The view shows the list as it is now.
    application.tiles = application.tiles + [q.TileImage(physical_tile=5)]
    assert len(tiles) == 4 and tiles[3].physical_tile == 5
    with pytest.raises(IndexError):
        tiles[4]


def test_a_list_view_cannot_be_edited_as_a_list():
    application = q.Application(tiles=[q.TileImage()])
    segment = q.Segment(address=0x4C000)
    with pytest.raises(AttributeError):
        application.tiles[0].segments.append(segment)
    with pytest.raises(TypeError):
        application.tiles[0] = q.TileImage(physical_tile=3)
    with pytest.raises(TypeError):
        del application.tiles[0]
    with pytest.raises(AttributeError):
        application.tiles[0].colour = 1
    assert application == q.Application(tiles=[q.TileImage()])
    # Changing the list is assigning one, from any iterable of the element type.
    application.tiles[0].segments += [segment]
    application.outputs = (q.Binding(name=str(i)) for i in range(2))
    assert application.tiles[0].segments == [segment]
    assert [binding.name for binding in application.outputs] == ["0", "1"]


def test_elements_that_are_gone_raise_instead_of_dangling():
    application = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(3)])
    last = application.tiles[2]
    segments = last.segments
    application.tiles = application.tiles[:1]
    for read in (lambda: last.physical_tile, lambda: len(segments),
                 lambda: setattr(last, "physical_tile", 1), lambda: last == last):
        with pytest.raises(IndexError, match=r"^Application.tiles\[2\](.segments)? no longer exists"):
            read()
    # Views keep the package alive.
    del application
    assert segments is not None


def test_assigning_from_the_same_tree_copies_first():
    application = q.Application(tiles=[q.TileImage(physical_tile=t) for t in range(3)])
    application.tiles = [application.tiles[2], application.tiles[0]]
    assert [tile.physical_tile for tile in application.tiles] == [2, 0]
    application.host_exchange = q.HostExchange(pages=[q.HostPage(index=4)])
    application.host_exchange.pages = application.host_exchange.pages + application.host_exchange.pages
    assert [page.index for page in application.host_exchange.pages] == [4, 4]


def test_copies_are_records_of_their_own():
    application = q.Application(tiles=[q.TileImage(physical_tile=1)])
    for duplicate in (copy.copy(application.tiles[0]), copy.deepcopy(application.tiles[0])):
        assert duplicate == application.tiles[0]
        duplicate.physical_tile = 2
        assert application.tiles[0].physical_tile == 1
    built = q.Application(tiles=[application.tiles[0]])
    built.tiles[0].physical_tile = 3
    assert application.tiles[0].physical_tile == 1


def test_enum_members_are_their_names_and_convert_to_their_numbers():
    assert [kind for kind in q.StepKind] == ["Exchange", "Compute", "Synchronization", "Idle"]
    assert [int(kind) for kind in q.ExchangeActivityKind] == [0, 1, 2]
    assert q.StepKind.Compute == "Compute" and q.StepKind.Compute != "Idle"
    assert hash(q.StepKind.Compute) == hash("Compute") and str(q.StepKind.Compute) == "Compute"
    assert q.StepKind(1) is q.StepKind.Compute and q.StepKind("Idle") is q.StepKind.Idle
    assert repr(q.StepKind.Idle) == "<StepKind.Idle: 3>"
    for kind in (2, "Synchronization", q.StepKind.Synchronization):
        assert q.ProfileStep(kind=kind).kind is q.StepKind.Synchronization


def test_bytes_like_segment_data():
    numpy = pytest.importorskip("numpy")
    for data in (b"\x01\x02", bytearray(b"\x01\x02"), memoryview(b"\x01\x02"),
                 numpy.array([1, 2], dtype=numpy.uint8)):
        assert q.Segment(data=data).data == b"\x01\x02"


def test_texts_that_are_not_utf8_read_back_unchanged():
    step = q.ProfileStep(operation=b"ab\xff")
    assert step.operation == "ab\udcff"
    assert q.ProfileStep(operation=step.operation) == step


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: q.Segment(address=-1), OverflowError,
         "Segment() argument 'address' must be from 0 to 4294967295, got -1"),
        (lambda: q.Segment(address=2**32), OverflowError, "got 4294967296"),
        (lambda: q.ProfileExchangeActivity(fanout=2**16), OverflowError, "from 0 to 65535"),
        (lambda: q.Binding(shape=[1, -1]), OverflowError,
         "Binding() argument 'shape'[1] must be from 0 to 4294967295, got -1"),
        (lambda: q.ProfileStep(kind=4), ValueError,
         "must be one of Exchange, Compute, Synchronization, Idle, got 4"),
        (lambda: q.ProfileStep(kind="Send"), ValueError, "got 'Send'"),
        (lambda: q.ProfileExchangeActivity(kind=q.StepKind.Compute), TypeError,
         "must be ExchangeActivityKind, not StepKind"),
        (lambda: q.ProfileExchangeActivity(paired=1), TypeError, "must be bool, not int"),
        (lambda: q.ProfileExchangeActivity(kind=True), TypeError, "not bool"),
        (lambda: q.Segment(data="text"), TypeError, "must be a bytes-like object, not str"),
        (lambda: q.Segment(address="big"), TypeError, "must be int, not str"),
        (lambda: q.TileImage(segments=[q.Binding()]), TypeError,
         "TileImage() argument 'segments'[0] must be Segment, not quv_package.Binding"),
        (lambda: q.TileImage(segments=q.Segment()), TypeError, "must be a sequence"),
        (lambda: q.Segment(4), TypeError, "Segment() takes keyword arguments only"),
        (lambda: q.Segment(colour=1), TypeError,
         "Segment() got an unexpected keyword argument 'colour'"),
    ],
)
def test_wrong_values_raise_and_name_the_field(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert message in str(raised.value)


def test_wrong_attribute_values_raise_and_change_nothing():
    segment = q.Segment(memory_size=4)
    for field, value, error in (("memory_size", "big", TypeError), ("memory_size", -4, OverflowError),
                                ("data", None, TypeError)):
        with pytest.raises(error, match=f"Segment.{field}"):
            setattr(segment, field, value)
    assert segment == q.Segment(memory_size=4)


def test_objects_always_have_their_cxx_part():
    for name in RECORDS:
        record_type = getattr(q, name)
        assert record_type.__new__(record_type) == record_type()
        with pytest.raises(TypeError):
            object.__new__(record_type)
        with pytest.raises(TypeError):  # pybind11's base class
            record_type.__mro__[1].__new__(record_type)
    assert q.Application.__new__(q.Application).tiles == []
    for made_by_the_module in (q.PackageView, q.OutputBinding, q.TileImageList, q.UInt32List,
                               q.TileView, q.SegmentView, q.TileViewList, q.SegmentViewList):
        for make in (made_by_the_module, lambda: made_by_the_module.__new__(made_by_the_module),
                     lambda: object.__new__(made_by_the_module)):
            with pytest.raises(TypeError):
                make()
    with pytest.raises(TypeError):
        class Derived(q.Application):  # noqa: F841 (a subclass could skip the C++ part)
            pass


def test_lists_are_sequences_with_index_and_count():
    application = q.Application(tiles=[q.TileImage(physical_tile=t % 2) for t in range(4)])
    tiles = application.tiles
    assert tiles.index(q.TileImage(physical_tile=1)) == 1
    assert tiles.index(q.TileImage(physical_tile=0), 1) == 2
    assert tiles.count(q.TileImage(physical_tile=1)) == 2
    with pytest.raises(ValueError):
        tiles.index(q.TileImage(physical_tile=5))
    shape = q.Binding(shape=[2, 3, 2]).shape
    assert (shape.index(3), shape.count(2)) == (1, 2)
    for assign in (lambda: tiles.__setitem__(0, q.TileImage()),
                   lambda: shape.__setitem__(0, 1), lambda: tiles.__delitem__(0)):
        with pytest.raises(TypeError):
            assign()


def test_constructors_have_a_signature_of_keywords():
    for name in RECORDS:
        record_type = getattr(q, name)
        parameters = inspect.signature(record_type).parameters
        assert list(parameters) == fields(record_type), name
        assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in parameters.values())
        # The defaults are those of a record made without arguments.
        assert record_type(**{field: p.default for field, p in parameters.items()}) == \
            record_type(), name
    assert str(inspect.signature(q.DebugSymbol)) == "(*, name='', address=0)"


@pytest.mark.parametrize("value, accepted", [
    (1.33e9, 1_330_000_000), (1e6, 1_000_000), (1.5e0, None), (float("inf"), None),
    (float("nan"), None),
])
def test_an_integer_given_as_a_float_holds_a_whole_number(value, accepted, application,
                                                         runtime_buffer):
    calls = (lambda: q.ProfileReport(clock_hz=value).clock_hz,
             lambda: application.profile_report(runtime_buffer, value).clock_hz)
    for call in calls:
        if accepted is None:
            with pytest.raises(TypeError, match="a float that holds a whole number"):
                call()
        else:
            assert call() == accepted

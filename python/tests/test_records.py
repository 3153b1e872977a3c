"""The records as Python classes: constructors, attributes, equality, repr and enums."""

import ast
import copy
import pathlib
import re

import pytest

import quv_package as q

RECORDS = [
    "Application", "TileImage", "Segment", "Binding", "RegionSlice", "HostExchange", "HostPage",
    "HostCall", "HostSlice", "EntryPoint", "DeviceConfigWrite", "TileProfilePlan", "DebugSymbol",
    "DebugRegion", "ProfileReport", "TileProfile", "CycleSample", "ProfileStep",
    "ProfileMetadata", "ProfileExchangeActivity",
]


def keyword_names(record_type):
    signature = record_type.__init__.__doc__.splitlines()[0]
    return re.findall(r"(\w+): [^,]+ =", signature)


@pytest.mark.parametrize("name", RECORDS)
def test_defaults_equal_and_repr_lists_every_keyword(name):
    record_type = getattr(q, name)
    record = record_type()
    assert record == record_type()
    assert record != object()
    names = keyword_names(record_type)
    assert names, name
    # The repr is the C++ debug rendering: the type name, then every field in declaration order.
    assert repr(record).startswith(name + " { ")
    position = 0
    for field in names:
        position = repr(record).index(f"{field}: ", position)
    for field in names:
        getattr(record, field)


@pytest.mark.parametrize(
    "record, expected",
    [
        (q.DeviceConfigWrite(offset=4, value=1), "DeviceConfigWrite { offset: 4, value: 1 }"),
        (q.Segment(address=0x4C000, memory_size=3, data=b"\x01\xff", flags=2),
         "Segment { address: 311296, memory_size: 3, data: [1, 255], flags: 2 }"),
        (q.ProfileMetadata(name='a"b\n', value="\x1b"),
         'ProfileMetadata { name: "a\\"b\\n", value: "\\u{1b}" }'),
        (q.ProfileExchangeActivity(fanout=2, paired=True, kind=q.ExchangeActivityKind.PartnerBusy),
         "ProfileExchangeActivity { fanout: 2, paired: true, kind: PartnerBusy, start_cycle: 0, "
         "end_cycle: 0 }"),
        (q.Binding(name="x", shape=[2, 3]),
         'Binding { name: "x", dtype: "", shape: [2, 3], slices: [] }'),
    ],
)
def test_repr_is_the_debug_rendering(record, expected):
    assert repr(record) == expected


def test_cxx_defaults():
    assert q.Application().compiler_version == "0.1.0"
    assert q.HostCall().invocations == 1
    assert q.ProfileStep().kind is q.StepKind.Exchange
    assert q.Segment().data == b""


def test_enums_are_python_int_enums():
    assert issubclass(q.StepKind, __import__("enum").IntEnum)
    assert [kind.name for kind in q.StepKind] == ["Exchange", "Compute", "Synchronization", "Idle"]
    assert [int(kind) for kind in q.ExchangeActivityKind] == [0, 1, 2]
    assert q.ProfileStep(kind=2).kind is q.StepKind.Synchronization


def test_nested_record_is_changed_in_place_and_lists_are_copies():
    application = q.Application()
    application.host_exchange.startup_mark = 7
    assert application.host_exchange.startup_mark == 7
    application.tiles.append(q.TileImage())
    assert application.tiles == []
    application.tiles = [q.TileImage(physical_tile=3)]
    assert application.tiles[0].physical_tile == 3


def test_bytes_like_segment_data():
    numpy = pytest.importorskip("numpy")
    for data in (b"\x01\x02", bytearray(b"\x01\x02"), memoryview(b"\x01\x02"),
                 numpy.array([1, 2], dtype=numpy.uint8)):
        assert q.Segment(data=data).data == b"\x01\x02"


def test_copies_are_deep():
    step = q.ProfileStep(metadata=[q.ProfileMetadata(name="a", value="b")])
    for duplicate in (copy.copy(step), copy.deepcopy(step)):
        assert duplicate == step
        duplicate.operation = "changed"
        assert step.operation == ""


@pytest.mark.parametrize(
    "make",
    [
        lambda: q.Segment(address=-1),
        lambda: q.Segment(address=2**32),
        lambda: q.ProfileExchangeActivity(fanout=2**16),
        lambda: q.ProfileStep(kind=4),
        lambda: q.ProfileStep(kind=q.ExchangeActivityKind.Send.name),
        lambda: q.ProfileExchangeActivity(kind=q.StepKind.Compute),
        lambda: q.ProfileExchangeActivity(paired=True, kind=True),
        lambda: q.Segment(data="text"),
        lambda: q.Binding(shape=[-1]),
        lambda: q.TileImage(segments=[q.Binding()]),
        lambda: q.Segment(4),
        lambda: q.Segment(colour=1),
    ],
)
def test_wrong_values_raise_type_error(make):
    with pytest.raises(TypeError):
        make()


def test_wrong_attribute_value_raises_type_error():
    segment = q.Segment()
    with pytest.raises(TypeError):
        segment.memory_size = "big"
    with pytest.raises(TypeError):
        segment.data = None


def stub_classes():
    stub = pathlib.Path(__file__).resolve().parents[1] / "quv_package.pyi"
    tree = ast.parse(stub.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def test_stub_declares_every_class_field_and_method():
    classes = stub_classes()
    for name in RECORDS + ["OutputBinding", "PackageError", "ErrorKind", "StepKind",
                           "ExchangeActivityKind"]:
        assert name in classes, name
    for name in RECORDS:
        declared = [node.target.id for node in classes[name].body
                    if isinstance(node, ast.AnnAssign)]
        assert declared == keyword_names(getattr(q, name)), name
        init = next(node for node in classes[name].body
                    if isinstance(node, ast.FunctionDef) and node.name == "__init__")
        assert [arg.arg for arg in init.args.kwonlyargs] == declared, name
    for name in ("Application", "ProfileReport"):
        methods = {node.name for node in classes[name].body if isinstance(node, ast.FunctionDef)}
        public = {m for m in dir(getattr(q, name)) if not m.startswith("_")}
        assert public - set(keyword_names(getattr(q, name))) == methods - {"__init__"}, name

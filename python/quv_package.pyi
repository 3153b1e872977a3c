"""Application packages for many-tile processors: read, validate, write and query packages, and
analyse profile reports."""

import enum
import os
from typing import Any, Optional, Union

import numpy
import numpy.typing
import pandas

# Anything with the buffer protocol.
BytesLike = Union[bytes, bytearray, memoryview, numpy.ndarray]

class ErrorKind(enum.IntEnum):
    Capnp = 0
    Io = 1
    Utf8 = 2
    SchemaEnum = 3
    Invalid = 4

class PackageError(Exception):
    Kind = ErrorKind
    kind: ErrorKind
    message: str
    path: str
    debug: str
    description: Optional[str]
    capnp_kind: Optional[str]
    errno: Optional[int]
    valid_up_to: Optional[int]
    error_len: Optional[int]
    value: Optional[int]

class StepKind(enum.IntEnum):
    Exchange = 0
    Compute = 1
    Synchronization = 2
    Idle = 3

class ExchangeActivityKind(enum.IntEnum):
    Send = 0
    Receive = 1
    PartnerBusy = 2

class _Record:
    def __eq__(self, other: object) -> bool: ...
    def __copy__(self: Any) -> Any: ...
    def __deepcopy__(self: Any, memo: dict) -> Any: ...

class ProfileMetadata(_Record):
    name: str
    value: str
    def __init__(self, *, name: str = "", value: str = "") -> None: ...

class ProfileExchangeActivity(_Record):
    fanout: int
    paired: bool
    kind: ExchangeActivityKind
    start_cycle: int
    end_cycle: int
    def __init__(self, *, fanout: int = 0, paired: bool = False,
                 kind: ExchangeActivityKind = ExchangeActivityKind.Send, start_cycle: int = 0,
                 end_cycle: int = 0) -> None: ...

class ProfileStep(_Record):
    local_index: int
    phase: int
    epoch: int
    operation: str
    kind: StepKind
    kernel: str
    metadata: list[ProfileMetadata]
    exchange_activities: list[ProfileExchangeActivity]
    exchange_event_cycles: int
    def __init__(self, *, local_index: int = 0, phase: int = 0, epoch: int = 0,
                 operation: str = "", kind: StepKind = StepKind.Exchange, kernel: str = "",
                 metadata: list[ProfileMetadata] = ...,
                 exchange_activities: list[ProfileExchangeActivity] = ...,
                 exchange_event_cycles: int = 0) -> None: ...

class CycleSample(_Record):
    step: ProfileStep
    start_cycle: int
    end_cycle: int
    def __init__(self, *, step: ProfileStep = ..., start_cycle: int = 0,
                 end_cycle: int = 0) -> None: ...

class TileProfile(_Record):
    physical_tile: int
    samples: list[CycleSample]
    def __init__(self, *, physical_tile: int = 0, samples: list[CycleSample] = ...) -> None: ...

class ProfileReport(_Record):
    clock_hz: int
    tiles: list[TileProfile]
    def __init__(self, *, clock_hz: int = 0, tiles: list[TileProfile] = ...) -> None: ...
    @staticmethod
    def read(data: BytesLike) -> ProfileReport: ...
    def write(self) -> bytes: ...
    def to_pandas(self) -> pandas.DataFrame: ...
    def tile_summary(self) -> pandas.DataFrame: ...
    def kind_summary(self) -> pandas.DataFrame: ...
    def kernel_summary(self, top: Optional[int] = 5) -> pandas.DataFrame: ...
    def operation_summary(self, top: Optional[int] = 5) -> pandas.DataFrame: ...

class Segment(_Record):
    address: int
    memory_size: int
    data: bytes
    flags: int
    def __init__(self, *, address: int = 0, memory_size: int = 0, data: BytesLike = b"",
                 flags: int = 0) -> None: ...

class TileImage(_Record):
    physical_tile: int
    entry_point: int
    command_address: int
    diagnostic_address: int
    segments: list[Segment]
    def __init__(self, *, physical_tile: int = 0, entry_point: int = 0, command_address: int = 0,
                 diagnostic_address: int = 0, segments: list[Segment] = ...) -> None: ...

class RegionSlice(_Record):
    tile: int
    tile_address: int
    file_offset: int
    size: int
    def __init__(self, *, tile: int = 0, tile_address: int = 0, file_offset: int = 0,
                 size: int = 0) -> None: ...

class Binding(_Record):
    name: str
    dtype: str
    shape: list[int]
    slices: list[RegionSlice]
    def __init__(self, *, name: str = "", dtype: str = "", shape: list[int] = ...,
                 slices: list[RegionSlice] = ...) -> None: ...

class HostPage(_Record):
    index: int
    size: int
    def __init__(self, *, index: int = 0, size: int = 0) -> None: ...

class HostSlice(_Record):
    page: int
    page_offset: int
    file_offset: int
    size: int
    def __init__(self, *, page: int = 0, page_offset: int = 0, file_offset: int = 0,
                 size: int = 0) -> None: ...

class HostCall(_Record):
    name: str
    command: int
    phases: int
    inputs: list[HostSlice]
    outputs: list[HostSlice]
    invocations: int
    input_batch_ends: list[int]
    output_batch_ends: list[int]
    def __init__(self, *, name: str = "", command: int = 0, phases: int = 0,
                 inputs: list[HostSlice] = ..., outputs: list[HostSlice] = ...,
                 invocations: int = 1, input_batch_ends: list[int] = ...,
                 output_batch_ends: list[int] = ...) -> None: ...

class HostExchange(_Record):
    startup_mark: int
    command_page: int
    command_offset: int
    pages: list[HostPage]
    attach_order: list[int]
    calls: list[HostCall]
    def __init__(self, *, startup_mark: int = 0, command_page: int = 0, command_offset: int = 0,
                 pages: list[HostPage] = ..., attach_order: list[int] = ...,
                 calls: list[HostCall] = ...) -> None: ...

class EntryPoint(_Record):
    name: str
    command: int
    external_syncs: int
    def __init__(self, *, name: str = "", command: int = 0, external_syncs: int = 0) -> None: ...

class DeviceConfigWrite(_Record):
    offset: int
    value: int
    def __init__(self, *, offset: int = 0, value: int = 0) -> None: ...

class TileProfilePlan(_Record):
    physical_tile: int
    steps: list[ProfileStep]
    def __init__(self, *, physical_tile: int = 0, steps: list[ProfileStep] = ...) -> None: ...

class DebugSymbol(_Record):
    name: str
    address: int
    def __init__(self, *, name: str = "", address: int = 0) -> None: ...

class DebugRegion(_Record):
    physical_tile: int
    address: int
    size: int
    name: str
    def __init__(self, *, physical_tile: int = 0, address: int = 0, size: int = 0,
                 name: str = "") -> None: ...

class OutputBinding:
    @property
    def binding(self) -> Binding: ...
    @property
    def binding_base(self) -> int: ...

class Application(_Record):
    compiler_version: str
    tiles: list[TileImage]
    inputs: list[Binding]
    outputs: list[Binding]
    weights: list[Binding]
    host_exchange: HostExchange
    entry_points: list[EntryPoint]
    device_config_writes: list[DeviceConfigWrite]
    profile_tiles: list[TileProfilePlan]
    debug_symbols: list[DebugSymbol]
    debug_regions: list[DebugRegion]
    def __init__(self, *, compiler_version: str = "0.1.0", tiles: list[TileImage] = ...,
                 inputs: list[Binding] = ..., outputs: list[Binding] = ...,
                 weights: list[Binding] = ..., host_exchange: HostExchange = ...,
                 entry_points: list[EntryPoint] = ...,
                 device_config_writes: list[DeviceConfigWrite] = ...,
                 profile_tiles: list[TileProfilePlan] = ...,
                 debug_symbols: list[DebugSymbol] = ...,
                 debug_regions: list[DebugRegion] = ...) -> None: ...
    @staticmethod
    def read(data: BytesLike) -> Application: ...
    @staticmethod
    def open(path: Union[str, os.PathLike[str]]) -> Application: ...
    def write(self) -> bytes: ...
    def validate(self) -> None: ...
    def tile_image(self, physical_tile: int) -> numpy.typing.NDArray[numpy.uint8]: ...
    def tile_load_base(self, physical_tile: int) -> int: ...
    def output_binding(self, name: str) -> OutputBinding: ...
    def output_bytes(self, name: str,
                     buffer: BytesLike) -> numpy.typing.NDArray[numpy.uint8]: ...
    def output_buffer_size(self) -> int: ...
    def profile_report(self, buffer: BytesLike, clock_hz: int) -> ProfileReport: ...

class PackageView:
    """A validated package read in place; segment data stays in the file or buffer."""
    @staticmethod
    def open(path: Union[str, os.PathLike[str]]) -> PackageView: ...
    @staticmethod
    def read(data: BytesLike) -> PackageView: ...
    @property
    def metadata(self) -> Application: ...
    @property
    def message_size(self) -> int: ...
    def segment_data(self, tile_index: int,
                     segment_index: int) -> numpy.typing.NDArray[numpy.uint8]: ...
    def tile_image(self, physical_tile: int) -> numpy.typing.NDArray[numpy.uint8]: ...
    def tile_load_base(self, physical_tile: int) -> int: ...
    def output_bytes(self, name: str,
                     buffer: BytesLike) -> numpy.typing.NDArray[numpy.uint8]: ...
    def output_buffer_size(self) -> int: ...
    def profile_report(self, buffer: BytesLike, clock_hz: int) -> ProfileReport: ...
    def application(self) -> Application: ...

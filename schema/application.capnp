# Application packages for the quv21 target generation.
# Field ordinals are chosen so that the standard layout rules give the fixed wire positions noted
# beside each field; stored packages depend on them, so never renumber or reorder.
@0xf50be147adc5dd32;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quv_package::application_capnp");

using Profile = import "profile.capnp";

# 2 data words, 1 pointer.
struct Segment {
  address @0 :UInt32;              # data bytes 0..3
  memorySize @1 :UInt32;           # data bytes 4..7
  data @2 :Data;                   # pointer 0
  flags @3 :UInt32;                # data bytes 8..11
}

# 2 data words, 1 pointer.
struct TileImage {
  physicalTile @0 :UInt32;         # data bytes 0..3
  entryPoint @1 :UInt32;           # data bytes 4..7
  segments @2 :List(Segment);      # pointer 0
  commandAddress @3 :UInt32;       # data bytes 8..11
  diagnosticAddress @4 :UInt32;    # data bytes 12..15
}

# 3 data words, 0 pointers.
struct RegionSlice {
  tile @0 :UInt32;                 # data bytes 0..3
  tileAddress @1 :UInt32;          # data bytes 4..7
  fileOffset @2 :UInt64;           # data bytes 8..15
  size @3 :UInt64;                 # data bytes 16..23
}

# 0 data words, 4 pointers.
struct Binding {
  name @0 :Text;                   # pointer 0
  dtype @1 :Text;                  # pointer 1
  shape @2 :List(UInt32);          # pointer 2
  slices @3 :List(RegionSlice);    # pointer 3
}

# 2 data words, 0 pointers.
struct HostPage {
  index @0 :UInt32;                # data bytes 0..3
  size @1 :UInt64;                 # data bytes 8..15
}

# 4 data words, 0 pointers.
struct HostSlice {
  page @0 :UInt32;                 # data bytes 0..3
  pageOffset @1 :UInt64;           # data bytes 8..15
  fileOffset @2 :UInt64;           # data bytes 16..23
  size @3 :UInt64;                 # data bytes 24..31
}

# 2 data words, 5 pointers.
struct HostCall {
  name @0 :Text;                   # pointer 0
  command @1 :UInt32;              # data bytes 0..3
  phases @2 :UInt32;               # data bytes 4..7
  inputs @3 :List(HostSlice);      # pointer 1
  outputs @4 :List(HostSlice);     # pointer 2
  invocations @5 :UInt32 = 1;      # data bytes 8..11, stored XOR 1
  inputBatchEnds @6 :List(UInt32); # pointer 3
  outputBatchEnds @7 :List(UInt32);# pointer 4
}

# 2 data words, 3 pointers.
struct HostExchange {
  startupMark @0 :UInt32;          # data bytes 0..3
  commandPage @1 :UInt32;          # data bytes 4..7
  commandOffset @2 :UInt64;        # data bytes 8..15
  pages @3 :List(HostPage);        # pointer 0
  attachOrder @4 :List(UInt32);    # pointer 1
  calls @5 :List(HostCall);        # pointer 2
}

# 1 data word, 1 pointer.
struct EntryPoint {
  name @0 :Text;                   # pointer 0
  command @1 :UInt32;              # data bytes 0..3
  externalSyncs @2 :UInt32;        # data bytes 4..7
}

# 1 data word, 0 pointers.
struct DeviceConfigWrite {
  offset @0 :UInt32;               # data bytes 0..3
  value @1 :UInt32;                # data bytes 4..7
}

# 1 data word, 1 pointer.
struct TileProfilePlan {
  physicalTile @0 :UInt32;                 # data bytes 0..3
  steps @1 :List(Profile.ProfileStep);     # pointer 0
}

# 1 data word, 1 pointer.
struct DebugSymbol {
  name @0 :Text;                   # pointer 0
  address @1 :UInt32;              # data bytes 0..3
}

# 2 data words, 1 pointer.
struct DebugRegion {
  physicalTile @0 :UInt32;         # data bytes 0..3
  address @1 :UInt32;              # data bytes 4..7
  size @2 :UInt32;                 # data bytes 8..11
  name @3 :Text;                   # pointer 0
}

# Root of a package: 2 data words, 12 pointers.
struct Application {
  schemaVersion @0 :UInt32;                        # data bytes 0..3
  compilerVersion @1 :Text;                        # pointer 0
  target @2 :Text;                                 # pointer 1
  tileMemoryBase @3 :UInt32;                       # data bytes 4..7
  tileMemorySize @4 :UInt32;                       # data bytes 8..11
  tiles @5 :List(TileImage);                       # pointer 2
  inputs @6 :List(Binding);                        # pointer 3
  outputs @7 :List(Binding);                       # pointer 4
  weights @8 :List(Binding);                       # pointer 5
  hostExchange @9 :HostExchange;                   # pointer 6
  entryPoints @10 :List(EntryPoint);               # pointer 7
  deviceConfigWrites @11 :List(DeviceConfigWrite); # pointer 8
  profileTiles @12 :List(TileProfilePlan);         # pointer 9
  debugSymbols @13 :List(DebugSymbol);             # pointer 10
  debugRegions @14 :List(DebugRegion);             # pointer 11
}

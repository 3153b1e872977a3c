# Profile reports: per-tile cycle samples of a profiled run.
# Field ordinals are chosen so that the standard layout rules give the fixed wire positions noted
# beside each field; stored reports depend on them, so never renumber or reorder.
@0x8f6c9ec67d665b95;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("quv_package::profile_capnp");

enum StepKind {
  exchange @0;
  compute @1;
  synchronization @2;
  idle @3;
}

enum ExchangeActivityKind {
  send @0;
  receive @1;
  partnerBusy @2;
}

# Root of a profile report: 2 data words, 1 pointer.
struct Profile {
  schemaVersion @0 :UInt32;        # data bytes 0..3
  clockHz @1 :UInt64;              # data bytes 8..15
  tiles @2 :List(TileProfile);     # pointer 0
}

# 1 data word, 1 pointer.
struct TileProfile {
  physicalTile @0 :UInt32;         # data bytes 0..3
  samples @1 :List(CycleSample);   # pointer 0
}

# 1 data word, 1 pointer.
struct CycleSample {
  step @0 :ProfileStep;            # pointer 0
  startCycle @1 :UInt32;           # data bytes 0..3
  endCycle @2 :UInt32;             # data bytes 4..7
}

# 3 data words, 4 pointers; also the element of a package's tile profile plan.
struct ProfileStep {
  localIndex @0 :UInt32;                               # data bytes 0..3
  phase @1 :UInt32;                                    # data bytes 4..7
  epoch @2 :UInt32;                                    # data bytes 8..11
  operation @3 :Text;                                  # pointer 0
  kind @4 :StepKind;                                   # data bytes 12..13
  kernel @5 :Text;                                     # pointer 1
  metadata @6 :List(MetadataEntry);                    # pointer 2
  exchangeActivities @7 :List(ExchangeActivity);       # pointer 3
  exchangeEventCycles @8 :UInt32;                      # data bytes 16..19
}

# 0 data words, 2 pointers.
struct MetadataEntry {
  name @0 :Text;                   # pointer 0
  value @1 :Text;                  # pointer 1
}

# 2 data words, 0 pointers.
struct ExchangeActivity {
  kind @0 :ExchangeActivityKind;   # data bytes 0..1
  startCycle @1 :UInt32;           # data bytes 4..7
  endCycle @2 :UInt32;             # data bytes 8..11
  fanout @3 :UInt16;               # data bytes 2..3
  paired @4 :Bool;                 # bit 0 of data byte 12
}

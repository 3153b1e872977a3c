// The records as Python classes, bound generically from their field lists, and their lists as
// live read-only sequences (see record_tree.hpp).
//
// A record class takes its fields as keywords; its attributes read the tree and assigning one
// changes it. A list attribute is a view with O(1) `len` and indexing; its elements are views of
// records (or ints) that can be edited field by field. Changing the list itself means assigning
// a new one (`app.tiles = app.tiles + [tile]`): a list view has no `append`, so no edit of a
// temporary copy is ever lost.
//
// The profile reports' records are bound in profile_record_classes.cpp, the applications' here.
#include <cstdint>

#include "bindings.hpp"
#include "profile_record_classes.hpp"
#include "record_binding.hpp"

namespace quv_package::python {
namespace {

using record_classes::bind_list;
using record_classes::bind_record_list;

// In the order of their dependencies; the profile reports' records come first.
using ApplicationRecords =
    record_classes::RecordTypes<Segment, TileImage, RegionSlice, Binding, HostPage, HostSlice,
                                HostCall, HostExchange, EntryPoint, DeviceConfigWrite,
                                TileProfilePlan, DebugSymbol, DebugRegion, Application>;

}  // namespace

void bind_records(py::module_& module) {
  bind_profile_records(module);
  ApplicationRecords::bind(module);

  bind_profile_record_lists(module);
  bind_record_list<Segment>(module);
  bind_record_list<TileImage>(module);
  bind_record_list<RegionSlice>(module);
  bind_record_list<Binding>(module);
  bind_record_list<HostPage>(module);
  bind_record_list<HostSlice>(module);
  bind_record_list<HostCall>(module);
  bind_record_list<EntryPoint>(module);
  bind_record_list<DeviceConfigWrite>(module);
  bind_record_list<TileProfilePlan>(module);
  bind_record_list<DebugSymbol>(module);
  bind_record_list<DebugRegion>(module);
  bind_list<std::uint32_t>(module, "UInt32List", "int");
  sign_profile_records();
  ApplicationRecords::sign();
}

}  // namespace quv_package::python

/*
 * Binds the profile records in three passes. First come the record classes, in dependency order.
 * Then list classes for five of them, every record except ProfileReport. Last come the constructor
 * signatures, whose defaults include lists and so need the list classes to exist.
 */
#include "profile_record_classes.hpp"

#include "record_binding.hpp"

namespace quv_package::python {
namespace {

using record_classes::bind_record_list;

// In the order of their dependencies.
using ProfileRecords =
    record_classes::RecordTypes<ProfileMetadata, ProfileExchangeActivity, ProfileStep, CycleSample,
                                TileProfile, ProfileReport>;

}  // namespace

void bind_profile_records(py::module_& module) {
  ProfileRecords::bind(module);
}

void bind_profile_record_lists(py::module_& module) {
  bind_record_list<ProfileMetadata>(module);
  bind_record_list<ProfileExchangeActivity>(module);
  bind_record_list<ProfileStep>(module);
  bind_record_list<CycleSample>(module);
  bind_record_list<TileProfile>(module);
}

void sign_profile_records() {
  ProfileRecords::sign();
}

}  // namespace quv_package::python

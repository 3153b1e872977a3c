// Conversions between package records and the Cap'n Proto structs of a package message, one list
// or struct at a time. `Application::write` and `Application::read` are built from these; they
// are public for callers that embed package parts in messages of their own.
#pragma once

#include <expected>
#include <vector>

#include <capnp/list.h>

#include "quv_package/application.capnp.h"
#include "quv_package/error.hpp"
#include "quv_package/records.hpp"

namespace quv_package {

// Writers fill a list or struct that the caller initialised with the record array's length.
void write_tiles(capnp::List<application_capnp::TileImage>::Builder list,
                 const std::vector<TileImage>& tiles);
void write_bindings(capnp::List<application_capnp::Binding>::Builder list,
                    const std::vector<Binding>& bindings);
void write_host_exchange(application_capnp::HostExchange::Builder builder,
                         const HostExchange& host_exchange);
void write_host_slices(capnp::List<application_capnp::HostSlice>::Builder list,
                       const std::vector<HostSlice>& slices);
void write_profile_tiles(capnp::List<application_capnp::TileProfilePlan>::Builder list,
                         const std::vector<TileProfilePlan>& plans);

// Readers convert element by element in list order and stop at the first failing read
// (Capnp for a malformed pointer, Utf8 for a text, SchemaEnum inside a profile step). Like the
// message readers they charge every list its records' size before allocating it, here against
// `record_bytes_per_message_byte` bytes per byte of the part they are given (its total size, which
// costs one extra walk over it), and refuse with Capnp beyond that. `read_host_slices` cannot fail
// and charges nothing: it costs 32 bytes per element that the caller's message reader lets it
// visit.
[[nodiscard]] std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<application_capnp::TileImage>::Reader list);
[[nodiscard]] std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<application_capnp::Binding>::Reader list);
[[nodiscard]] std::expected<HostExchange, PackageError> read_host_exchange(
    application_capnp::HostExchange::Reader reader);
[[nodiscard]] std::vector<HostSlice> read_host_slices(
    capnp::List<application_capnp::HostSlice>::Reader list);
[[nodiscard]] std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<application_capnp::TileProfilePlan>::Reader list);

}  // namespace quv_package

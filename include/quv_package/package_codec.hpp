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

// Writers fill a list or struct of a message the caller builds; they check nothing and cannot
// fail, so the caller must guarantee what `Application::write` would otherwise refuse:
// - the list was initialised with exactly the array's length (element k is filled from entry k;
//   a shorter list silently drops the rest, a longer one keeps default elements);
// - every text is UTF-8: the readers refuse any other with kind Utf8;
// - every step and activity `kind` is a defined enumerant: the readers refuse any other with kind
//   SchemaEnum;
// - lengths fit a Cap'n Proto list pointer: at most 2^29 - 1 elements per list, 2^29 - 1 words of
//   elements per struct list, 2^29 - 1 bytes per byte array and 2^29 - 2 bytes per text (one more
//   for its terminating zero), and the message's own segment limits. Beyond them the platform's
//   builder throws kj::Exception, which these functions do not catch.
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
// (Capnp for a malformed pointer, Utf8 for a text, SchemaEnum inside a profile step), whose error
// names its field path from the part given ("[3].segments[1].data"). Like the message readers they
// charge every list its records' size before allocating it, here against `record_bytes_bound` of
// the part they are given (its total size, which costs one extra walk over it), and refuse with
// Capnp beyond that. `read_host_slices` cannot fail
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

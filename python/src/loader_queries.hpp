// The loader queries that Application and PackageView share, bound once for both with the same
// names, arguments, results and messages: tile_image, tile_image_into, tile_load_base,
// output_binding, output_bytes, output_array, output_buffer_size and profile_report.
//
// `Access` says how a query reaches the package of its `self`:
//   access.read(self, operation) -> the value of `operation(package)`, run without the GIL on a
//       package that no other thread changes meanwhile; raises its error, or PackageError when the
//       package's file was found truncated;
//   access.outputs(self) -> the place of the package's outputs, for OutputBinding.binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "arguments.hpp"
#include "buffers.hpp"
#include "found_output.hpp"
#include "member_values.hpp"
#include "output_array.hpp"
#include "quv_package/error.hpp"

namespace quv_package::python {

namespace detail {

// `operation`, with its failure kept as a value: the query's caller tells its errors apart.
template <class Operation>
auto keeping_errors(const Operation& operation) {
  // Captures `operation` by reference, so the wrapper must run while the operation exists; each
  // caller passes it straight to access.read. The outer expected always holds a value, the
  // operation's own expected. access.read unwraps only that layer and hands the inner failure back
  // to the caller instead of raising it.
  return [&operation](const auto& package) {
    return std::expected<decltype(operation(package)), PackageError>(operation(package));
  };
}

// The error of a query of output `name`: an unknown name lists the outputs, as quvpkg does.
[[noreturn]] void raise_output_error(const std::vector<Binding>& outputs, std::string_view name,
                                     const PackageError& error);

// The error of tile_image_into: ValueError (and PackageError) for a buffer that is too small.
[[noreturn]] void raise_tile_image_error(std::uint32_t tile, const PackageError& error);

// The value of a query of output `name`, or its error.
template <class T>
T output_result(const std::vector<Binding>& outputs, std::string_view name,
                std::expected<T, PackageError>&& result) {
  // Does not return on failure. An unknown name gets the output list appended; other errors are
  // raised as they are.
  if (!result) raise_output_error(outputs, name, result.error());
  return std::move(*result);
}

}  // namespace detail

// Defines the eight queries on `type`. Each one parses its Python arguments first, then lets
// access.read do the package work without the GIL.
template <class Class, class Access>
void bind_loader_queries(Class& type, const std::string& class_name, const Access& access) {
  using Self = typename Class::type;
  // For example, class_name "PackageView" and "tile_image" give "PackageView.tile_image" for use
  // in argument messages.
  const auto method = [&](const char* name) { return class_name + "." + name; };
  const auto tile_argument = [](const Arguments& arguments) {
    // The tile number must fit in uint32, and `what(0)` names the argument in any refusal.
    return integer_from<std::uint32_t>(arguments[0], arguments.what(0));
  };
  def_method(
      type, "tile_image", {method("tile_image"), {"physical_tile"}, 1},
      [access, tile_argument](const Self& self, const Arguments& arguments) {
        const auto tile = tile_argument(arguments);
        // A failure here is raised by access.read itself. Unlike tile_image_into, this query has
        // no buffer error to tell apart.
        return owning_array(
            access.read(self, [&](const auto& package) { return package.tile_image(tile); }));
      },
      "The tile's memory image as a uint8 NumPy array, starting at tile_load_base(tile).");
  def_method(
      type, "tile_image_into", {method("tile_image_into"), {"physical_tile", "buffer"}, 2},
      [access, tile_argument](const Self& self, const Arguments& arguments) {
        const auto tile = tile_argument(arguments);
        // The buffer is claimed as writable bytes while the GIL is still held, before access.read
        // releases it.
        const WritableBytes image(arguments[1], arguments.what(1));
        auto written = access.read(self, detail::keeping_errors([&](const auto& package) {
                                     return package.tile_image_into(tile, image.bytes());
                                   }));
        // Errors come back as values so that a too-small buffer can become a ValueError. Any other
        // failure is raised as the package's own error.
        if (!written) detail::raise_tile_image_error(tile, written.error());
        // Returns the number of bytes written, which is the image's length.
        return *written;
      },
      "Writes tile_image(physical_tile) to the start of `buffer` (any writable bytes-like "
      "object: a bytearray, a writable NumPy array) and returns its length; the rest of `buffer` "
      "is left as it was. Allocates nothing; a buffer of tile_memory_size bytes holds any "
      "tile's image. ValueError (also a PackageError) when the buffer is too small (\"tile 3 "
      "image needs 4096 bytes; the buffer holds 100\").");
  def_method(
      type, "tile_load_base", {method("tile_load_base"), {"physical_tile"}, 1},
      [access, tile_argument](const Self& self, const Arguments& arguments) {
        const auto tile = tile_argument(arguments);
        return access.read(self, [&](const auto& package) { return package.tile_load_base(tile); });
      },
      "The tile memory address of the first byte of tile_image(tile).");
  def_method(
      type, "output_binding", {method("output_binding"), {"name"}, 1},
      [access](const Self& self, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        // The outputs are also fetched for the error path, so an unknown name lists the names the
        // package has.
        const auto found = detail::output_result(
            access.outputs(self).get(), name,
            access.read(self, detail::keeping_errors([&](const auto& package) {
                          return package.output_binding(name);
                        })));
        return found_output(access.outputs(self), found);
      },
      "Where the output lies in a runtime output buffer: an OutputBinding with the binding's "
      "index in `outputs`, its binding_base and length, and the binding itself (a live view). "
      "PackageError for an unknown name, listing the outputs.");
  def_method(
      type, "output_bytes", {method("output_bytes"), {"name", "buffer"}, 2},
      [access](const Self& self, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        // The caller's buffer is lent without a copy and must stay valid through the read.
        const BorrowedBytes source(arguments[1], arguments.what(1));
        const auto bytes = detail::output_result(
            access.outputs(self).get(), name,
            access.read(self, detail::keeping_errors([&](const auto& package) {
                          return package.output_bytes(name, source.bytes());
                        })));
        // The view takes arguments[1] as its owner, so the caller's buffer lives as long as the
        // returned array. reinterpret_borrow adds a reference rather than taking one.
        return view_of_buffer(bytes, py::reinterpret_borrow<py::object>(arguments[1]));
      },
      "The output's bytes in a runtime output buffer: a read-only uint8 NumPy view, no copy.");
  def_method(
      type, "output_array", {method("output_array"), {"name", "buffer"}, 2},
      [access](const Self& self, const Arguments& arguments) {
        const auto name = text_from(arguments[0], arguments.what(0));
        const BorrowedBytes source(arguments[1], arguments.what(1));
        using Found = std::pair<std::span<const std::uint8_t>, std::size_t>;
        // Both lookups run in one read, so the bytes and the binding index come from the same
        // package state.
        const auto [bytes, index] = detail::output_result(
            access.outputs(self).get(), name,
            access.read(self, detail::keeping_errors(
                                  [&](const auto& package) -> std::expected<Found, PackageError> {
                                    const auto output = package.output_bytes(name, source.bytes());
                                    // output_bytes is checked first, so for a bad name its error
                                    // is the one reported.
                                    if (!output) return std::unexpected(output.error());
                                    const auto found = package.output_binding(name);
                                    if (!found) return std::unexpected(found.error());
                                    return Found{*output, found->index};
                                  })));
        // The index selects the binding whose dtype and shape type the array over the caller's
        // buffer.
        return typed_output(access.outputs(self).get()[index], bytes,
                            py::reinterpret_borrow<py::object>(arguments[1]));
      },
      "The output in a runtime output buffer as a read-only NumPy array of the binding's dtype "
      "and shape, no copy. ValueError for a dtype NumPy cannot hold or a shape that does not "
      "match the output's size.");
  def_method(
      type, "output_buffer_size", {method("output_buffer_size")},
      [access](const Self& self, const Arguments&) {
        return access.read(self, [](const auto& package) { return package.output_buffer_size(); });
      },
      "Bytes of a runtime output buffer: every output's image, back to back.");
  def_method(
      type, "profile_report", {method("profile_report"), {"buffer", "clock_hz"}, 2},
      [access](const Self& self, const Arguments& arguments) {
        const BorrowedBytes source(arguments[0], arguments.what(0));
        // clock_hz must fit in uint64. Zero passes through, and report_html then shows the clock
        // as unknown.
        const auto clock_hz = integer_from<std::uint64_t>(arguments[1], arguments.what(1));
        // owned_view makes the new report the top of a record tree of its own, so the result does
        // not point into the package.
        return owned_view(access.read(self, [&](const auto& package) {
          return package.profile_report(source.bytes(), clock_hz);
        }));
      },
      "A profile report from the counters of output \"profile.cycles\" in a runtime output "
      "buffer.");
}

}  // namespace quv_package::python

/*
 * Registers "image", which loads a package and builds the memory image of the tile chosen by
 * --tile. It writes that image to the output, then reports the tile's load base and the image size
 * in a note.
 */
#include <cstdio>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "commands.hpp"
#include "package_file.hpp"

namespace quvpkg {
namespace {

struct ImageCommand {
  static constexpr std::string_view command_path = "image";
  static constexpr std::string_view command_summary = "the memory image of one tile";

  std::string package;
  std::optional<std::uint64_t> tile;
  std::string output;

  void add_options(CommandOptions& options) {
    options.input("PACKAGE", package);
    options.number("--tile", tile, "physical tile number",
                   {.maximum = UINT32_MAX, .required = true});
    options.output("-o,--output", output);
  }

  [[nodiscard]] CommandResult run() const {
    // --tile is required and capped at UINT32_MAX, so the cast keeps every value the option
    // accepts.
    const auto physical_tile = static_cast<std::uint32_t>(tile.value_or(0));
    const auto file = load_view(package);
    if (!file) return std::unexpected(file.error());
    const auto image = file->view.tile_image(physical_tile);
    if (!image) return std::unexpected(file_error(package, image.error()));
    // Both the image and the load base are obtained, and their failures are reported against the
    // package, before anything is written.
    const auto load_base = file->view.tile_load_base(physical_tile);
    if (!load_base) return std::unexpected(file_error(package, load_base.error()));
    if (auto written = write_output(output, std::span<const std::uint8_t>(*image)); !written) {
      return std::unexpected(written.error());
    }
    // The note goes where the image does not, so "-o -" stays a clean byte stream.
    const auto note = fmt::format("tile {}: load base 0x{:x}, {} bytes\n", physical_tile,
                                  *load_base, image->size());
    if (is_standard_output(output)) {
      std::fputs(note.c_str(), stderr);
      return exit_success;
    }
    // With a named output file the note goes to standard output, and a failure to write it becomes
    // the command's error.
    return status_after(write_output("-", note));
  }
};

const CommandRegistration<ImageCommand> registration;

}  // namespace
}  // namespace quvpkg

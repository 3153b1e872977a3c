// A compiler back end's last step: describe the compiled program for two tiles as a package, check
// that it reads back as described, and write it.
//
//   compiler_backend PACKAGE
#include <cstdint>
#include <cstdio>
#include <vector>

#include <quv_package/quv_package.hpp>

#include "byte_file.hpp"

namespace qp = quv_package;

namespace {

// Code at the bottom of tile memory, followed by zeroed scratch memory the loader need not send.
qp::TileImage tile(std::uint32_t physical_tile, std::vector<std::uint8_t> code) {
  const auto code_size = static_cast<std::uint32_t>(code.size());
  return qp::TileImage{
      .physical_tile = physical_tile,
      .entry_point = qp::tile_memory_base,
      .command_address = 0x4d000,
      .diagnostic_address = 0x4d100,
      .segments = {{.address = qp::tile_memory_base, .memory_size = code_size, .data = code},
                   {.address = 0x4c100, .memory_size = 0x100}},
  };
}

qp::ProfileStep step(std::uint32_t local_index, qp::StepKind kind, const char* operation) {
  return {.local_index = local_index, .operation = operation, .kind = kind, .kernel = operation};
}

qp::Application compiled_program() {
  qp::Application application;
  application.compiler_version = "example back end 1.0";
  application.tiles = {tile(0, {0x13, 0x00, 0x00, 0x00, 0x6f, 0x00, 0x00, 0x00}),
                       tile(1, {0x13, 0x00, 0x00, 0x00})};
  application.inputs = {
      {.name = "image",
       .dtype = "u8",
       .shape = {2, 8},
       .slices = {{.tile = 0, .tile_address = 0x4c200, .size = 8},
                  {.tile = 1, .tile_address = 0x4c200, .file_offset = 8, .size = 8}}}};
  // Outputs follow one another in a run's output buffer: "logits" first, then the cycle counters,
  // one slice per profiled tile holding one counter more than the tile has steps.
  application.outputs = {
      {.name = "logits",
       .dtype = "f32",
       .shape = {4},
       .slices = {{.tile = 0, .tile_address = 0x4c300, .size = 8},
                  {.tile = 1, .tile_address = 0x4c300, .file_offset = 8, .size = 8}}},
      {.name = "profile.cycles",
       .dtype = "u32",
       .shape = {7},
       .slices = {{.tile = 0, .tile_address = 0x4c400, .size = 16},
                  {.tile = 1, .tile_address = 0x4c400, .file_offset = 16, .size = 12}}},
  };
  application.entry_points = {{.name = "main", .command = 1}};
  application.profile_tiles = {
      {.physical_tile = 0,
       .steps = {step(0, qp::StepKind::Exchange, "load_image"),
                 step(1, qp::StepKind::Compute, "conv"), step(2, qp::StepKind::Compute, "dense")}},
      {.physical_tile = 1,
       .steps = {step(0, qp::StepKind::Compute, "conv"),
                 step(1, qp::StepKind::Synchronization, "barrier")}},
  };
  return application;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: compiler_backend PACKAGE\n", stderr);
    return 2;
  }
  const qp::Application program = compiled_program();
  std::vector<std::uint8_t> bytes;
  // Validates first: a package that breaks a rule is refused here, with the rule's message.
  if (const auto written = program.write(bytes); !written) {
    std::fprintf(stderr, "compiler_backend: %s\n", written.error().message().c_str());
    return 1;
  }
  // What a loader will read is what was described.
  const auto read_back = qp::Application::read(bytes);
  if (!read_back || *read_back != program) {
    std::fprintf(stderr, "compiler_backend: the package does not read back as written\n");
    return 1;
  }
  if (!write_bytes(argv[1], bytes)) {
    std::fprintf(stderr, "compiler_backend: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %zu bytes, read back equal\n", bytes.size());
  return 0;
}

// The table of `quvpkg profile show`: names from a report are printed without control
// characters, so a hostile report cannot move the cursor or recolour the terminal.
#include <gtest/gtest.h>

#include "profile_table.hpp"

namespace quvpkg {
namespace {

using quv_package::CycleSample;
using quv_package::ProfileReport;
using quv_package::StepKind;
using quv_package::TileProfile;

TEST(ProfileTable, EscapesControlCharactersInNames) {
  const ProfileReport report{
      .clock_hz = 0,
      .tiles = {TileProfile{.physical_tile = 1,
                            .samples = {CycleSample{.step = {.operation = "op\x1b[2J",
                                                             .kind = StepKind::Compute,
                                                             .kernel = "k\r\n\"x\"\\"},
                                                    .start_cycle = 0,
                                                    .end_cycle = 10}}}}};
  const std::string table = profile_table(report);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\r'), std::string::npos);
  EXPECT_EQ(table,
            "clock 0 Hz, 1 tiles\n"
            "\n"
            "tile 1: 1 steps, 10 cycles\n"
            "  kind                       steps        cycles   share\n"
            "  Compute                        1            10  100.0%\n"
            "  top kernels                steps        cycles   share\n"
            "  k\\r\\n\"x\"\\\\                     1            10  100.0%\n"
            "  top operations             steps        cycles   share\n"
            "  op\\u{1b}[2J                    1            10  100.0%\n");
}

}  // namespace
}  // namespace quvpkg

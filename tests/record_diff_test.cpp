// The differencer behind `quvpkg diff` and Python's `Application.diff`: lists whose elements have
// an identity pair them by it, so an edit to one element gives lines about that element only.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "example_package.hpp"
#include "record_diff.hpp"

namespace quvpkg {
namespace {

using quv_package::Application;
using quv_package::Binding;
using quv_package::DebugSymbol;
using quv_package::EntryPoint;
using quv_package::Segment;
using quv_package::TileImage;
using quv_package::TileProfilePlan;

// Starting from an empty FieldPath makes every reported line begin at a top-level field name, as
// in "tiles[physical_tile=1]: removed". The lines come back in the order diff_records appends
// them, and the expectations below compare against that order exactly.
std::vector<std::string> diff(const Application& before, const Application& after) {
  std::vector<std::string> differences;
  diff_records(before, after, FieldPath(), differences);
  return differences;
}

// The example package with two elements in every keyed list, so each can be reordered.
Application two_of_each() {
  // The expectations depend on the example package's contents, for instance a tile with
  // physical_tile 2 after tiles 0 and 1, and a debug symbol "conv3x3" at index 1.
  Application application = example_package();
  // Adding a second input and a second weight lets the reversal and position-1 cases on those
  // lists change something.
  application.inputs.push_back(Binding{.name = "mask", .dtype = "uint8", .shape = {8}});
  application.weights.push_back(Binding{.name = "fc.bias", .dtype = "int32", .shape = {10}});
  return application;
}

using Edit = std::function<void(Application&)>;

// A pointer to a vector member of Application, so one helper works on any of the keyed lists by
// naming it, as in &Application::tiles.
template <class Element>
using List = std::vector<Element> Application::*;

template <class Element>
Edit removing(List<Element> list, std::size_t position) {
  // Erases the element at the given position, which must be inside the list. The later elements
  // move down one slot, yet the expected lines name only the removed key.
  return [=](Application& a) { (a.*list).erase((a.*list).begin() + std::ptrdiff_t(position)); };
}

template <class Element>
Edit inserting_first(List<Element> list, Element element) {
  // Inserting at the front shifts every existing element one place. Pairing by key still reports
  // only "added" for the new element, not a change at each position.
  return [=](Application& a) { (a.*list).insert((a.*list).begin(), element); };
}

template <class Element>
Edit reversing(List<Element> list) {
  // Reversing keeps every key and changes only the order, so the whole edit yields the single line
  // "<list>: order changed".
  return [=](Application& a) { std::ranges::reverse(a.*list); };
}

template <class Element, class Key>
Edit rekeying(List<Element> list, Key Element::*key, Key value) {
  // Overwrites the key of the first element. The differencer then finds the old key missing and
  // the new key unmatched, so it reports a removal and an addition rather than a field change.
  return [=](Application& a) { (a.*list).front().*key = value; };
}

// Each keyed list is put through the same edits: remove, insert, reorder, rekey and change a field
// inside one element.
TEST(RecordDiff, PairsKeyedListsByTheirKey) {
  const struct {
    const char* name;
    Edit edit;
    std::vector<std::string> lines;
  } cases[] = {
      {"tile removed", removing(&Application::tiles, 1), {"tiles[physical_tile=1]: removed"}},
      {"tile inserted",
       inserting_first(&Application::tiles, TileImage{.physical_tile = 9}),
       {"tiles[physical_tile=9]: added"}},
      {"tiles reordered", reversing(&Application::tiles), {"tiles: order changed"}},
      {"tile renumbered",
       rekeying(&Application::tiles, &TileImage::physical_tile, 7u),
       {"tiles[physical_tile=0]: removed", "tiles[physical_tile=7]: added"}},
      {"tile changed after a removal",
       [](Application& a) {
         // After tile 0 is erased, index 1 holds the tile keyed 2. The expected lines list that
         // tile's flags change first and the removal of tile 0 after it.
         a.tiles.erase(a.tiles.begin());
         a.tiles[1].segments[0].flags = 7;
       },
       {"tiles[physical_tile=2].segments[0].flags: 5 -> 7", "tiles[physical_tile=0]: removed"}},
      {"profile plan removed",
       removing(&Application::profile_tiles, 0),
       {"profile_tiles[physical_tile=0]: removed"}},
      {"profile plan inserted",
       inserting_first(&Application::profile_tiles, TileProfilePlan{.physical_tile = 2}),
       {"profile_tiles[physical_tile=2]: added"}},
      {"profile plans reordered",
       reversing(&Application::profile_tiles),
       {"profile_tiles: order changed"}},
      {"profile plan renumbered",
       rekeying(&Application::profile_tiles, &TileProfilePlan::physical_tile, 2u),
       {"profile_tiles[physical_tile=0]: removed", "profile_tiles[physical_tile=2]: added"}},
      {"profile plan changed",
       [](Application& a) { a.profile_tiles[1].steps[0].kind = quv_package::StepKind::Idle; },
       {"profile_tiles[physical_tile=1].steps[0].kind: Compute -> Idle"}},
      {"input removed", removing(&Application::inputs, 0), {"inputs[name=\"image\"]: removed"}},
      {"input inserted",
       inserting_first(&Application::inputs, Binding{.name = "z"}),
       {"inputs[name=\"z\"]: added"}},
      {"inputs reordered", reversing(&Application::inputs), {"inputs: order changed"}},
      {"input renamed",
       rekeying(&Application::inputs, &Binding::name, std::string("img")),
       {"inputs[name=\"image\"]: removed", "inputs[name=\"img\"]: added"}},
      {"input changed",
       [](Application& a) { a.inputs[1].dtype = "int8"; },
       {"inputs[name=\"mask\"].dtype: \"uint8\" -> \"int8\""}},
      {"output removed", removing(&Application::outputs, 0), {"outputs[name=\"logits\"]: removed"}},
      {"output inserted",
       inserting_first(&Application::outputs, Binding{.name = "probs"}),
       {"outputs[name=\"probs\"]: added"}},
      {"outputs reordered", reversing(&Application::outputs), {"outputs: order changed"}},
      {"output renamed",
       rekeying(&Application::outputs, &Binding::name, std::string("scores")),
       {"outputs[name=\"logits\"]: removed", "outputs[name=\"scores\"]: added"}},
      {"output changed",
       [](Application& a) {
         // The shape is compared as one value and printed as a bracketed list, [1, 10] -> [1, 12],
         // instead of as per-index lines.
         a.outputs[0].shape = {1, 12};
       },
       {"outputs[name=\"logits\"].shape: [1, 10] -> [1, 12]"}},
      {"weight removed",
       removing(&Application::weights, 1),
       {"weights[name=\"fc.bias\"]: removed"}},
      {"weight inserted",
       inserting_first(&Application::weights, Binding{.name = "fc2.weight"}),
       {"weights[name=\"fc2.weight\"]: added"}},
      {"weights reordered", reversing(&Application::weights), {"weights: order changed"}},
      {"weight renamed",
       rekeying(&Application::weights, &Binding::name, std::string("fc.w")),
       {"weights[name=\"fc.weight\"]: removed", "weights[name=\"fc.w\"]: added"}},
      {"weight changed",
       [](Application& a) { a.weights[0].slices[1].size = 321; },
       {"weights[name=\"fc.weight\"].slices[1].size: 320 -> 321"}},
      {"entry point removed",
       removing(&Application::entry_points, 0),
       {"entry_points[name=\"main\"]: removed"}},
      {"entry point inserted",
       inserting_first(&Application::entry_points, EntryPoint{.name = "reset"}),
       {"entry_points[name=\"reset\"]: added"}},
      {"entry points reordered",
       reversing(&Application::entry_points),
       {"entry_points: order changed"}},
      {"entry point renamed",
       rekeying(&Application::entry_points, &EntryPoint::name, std::string("start")),
       {"entry_points[name=\"main\"]: removed", "entry_points[name=\"start\"]: added"}},
      {"entry point changed",
       [](Application& a) { a.entry_points[1].command = 3; },
       {"entry_points[name=\"warmup\"].command: 2 -> 3"}},
      {"debug symbol removed",
       removing(&Application::debug_symbols, 1),
       {"debug_symbols[name=\"conv3x3\"]: removed"}},
      {"debug symbol inserted",
       inserting_first(&Application::debug_symbols, DebugSymbol{.name = "relu\x1b"}),
       {"debug_symbols[name=\"relu\\u{1b}\"]: added"}},
      {"debug symbols reordered",
       reversing(&Application::debug_symbols),
       {"debug_symbols: order changed"}},
      {"debug symbol renamed",
       rekeying(&Application::debug_symbols, &DebugSymbol::name, std::string("entry")),
       {"debug_symbols[name=\"main\"]: removed", "debug_symbols[name=\"entry\"]: added"}},
      {"debug symbol changed",
       [](Application& a) { a.debug_symbols[1].address = 0x4c200; },
       {"debug_symbols[name=\"conv3x3\"].address: 311552 -> 311808"}},
      {"other lists stay by position",
       [](Application& a) { a.debug_regions.erase(a.debug_regions.begin()); },
       {"debug_regions[0].physical_tile: 0 -> 4294967295",
        "debug_regions[0].address: 327680 -> 311296", "debug_regions[0].size: 4096 -> 512",
        "debug_regions[0].name: \"activations\" -> \"shared_code\"", "debug_regions[1]: removed"}},
  };
  // The starting package is built once and copied into each case, so edits from one case never
  // leak into the next.
  const Application before = two_of_each();
  for (const auto& c : cases) {
    // This names the failing case in gtest output, because all cases share one loop.
    SCOPED_TRACE(c.name);
    Application after = before;
    c.edit(after);
    EXPECT_EQ(diff(before, after), c.lines);
    // Comparing the edited package with itself must yield nothing, including no "order changed"
    // line.
    EXPECT_EQ(diff(after, after), std::vector<std::string>{});
  }
}

// Records that were never validated may repeat a key: the k-th element of a key pairs with the
// k-th element of that key on the other side. Removing the first of two tiles 1 thus pairs the
// first with the second, which now comes after tile 2.
TEST(RecordDiff, PairsRepeatedKeysInOrderOfAppearance) {
  Application before = example_package();
  // Appending a copy of tile 1 gives key 1 two elements, and the second one is printed with the
  // suffix " #2".
  before.tiles.push_back(before.tiles[1]);
  // 0x4c004 is 311300, so the duplicate differs from the first tile 1 (entry_point 311296) only in
  // this field.
  before.tiles.back().entry_point = 0x4c004;

  Application changed = before;
  // 0x4c008 is 311304, so the edit shows up as 311300 -> 311304 on the second element of key 1.
  changed.tiles.back().entry_point = 0x4c008;
  EXPECT_EQ(diff(before, changed),
            std::vector<std::string>{"tiles[physical_tile=1 #2].entry_point: 311300 -> 311304"});

  Application one_left = before;
  // Erasing index 1 leaves only the duplicate. It pairs with the first tile 1 (311296 -> 311300),
  // the second tile 1 on the before side has no partner, and tile 1 now follows tile 2.
  one_left.tiles.erase(one_left.tiles.begin() + 1);
  EXPECT_EQ(
      diff(before, one_left),
      (std::vector<std::string>{"tiles[physical_tile=1].entry_point: 311296 -> 311300",
                                "tiles[physical_tile=1 #2]: removed", "tiles: order changed"}));
}

TEST(RecordDiff, OneTileOfAThousandRemovedIsOneLine) {
  Application before;
  // 1024 tiles with identical segments, so matching by position would report field changes on
  // every tile from 500 up.
  for (std::uint32_t tile = 0; tile < 1024; ++tile) {
    before.tiles.push_back(TileImage{
        .physical_tile = tile,
        .segments = {Segment{.address = 0x4c000, .memory_size = 4, .data = {1, 2, 3, 4}}}});
  }
  Application after = before;
  after.tiles.erase(after.tiles.begin() + 500);
  // Only tile 500 is reported, and no "order changed" line appears, because the remaining tiles
  // keep their relative order.
  EXPECT_EQ(diff(before, after), std::vector<std::string>{"tiles[physical_tile=500]: removed"});
  // Swapping the arguments turns the same edit into an addition.
  EXPECT_EQ(diff(after, before), std::vector<std::string>{"tiles[physical_tile=500]: added"});
}

}  // namespace
}  // namespace quvpkg

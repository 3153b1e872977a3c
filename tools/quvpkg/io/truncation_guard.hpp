// A mapped input that another process truncates makes reading past the new end raise SIGBUS.
// While a mapping is watched, that fault ends the tool with
// "quvpkg: error: 'FILE': the file was truncated while being read" (the name escaped like every
// other line) and status 1, after removing an unfinished output's temporary file, instead of a
// crash.
//
// A SIGBUS that is no fault in a watched mapping (another fault, or one sent by `kill`) removes
// that temporary file too and then takes its default effect: the process ends with it.
#pragma once

#include <cstddef>
#include <string_view>

namespace quvpkg {

// Watches [mapping, mapping + size) for the file `name`. Up to 16 mappings are watched at once;
// a fault outside every watched mapping keeps its default effect.
void watch_for_truncation(const void* mapping, std::size_t size, std::string_view name);
void stop_watching_for_truncation(const void* mapping);

}  // namespace quvpkg

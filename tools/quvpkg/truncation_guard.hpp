// A mapped input that another process truncates makes reading past the new end raise SIGBUS.
// While a mapping is watched, that signal ends the tool with
// "quvpkg: error: 'FILE': the file was truncated while being read" and status 1, after removing
// an unfinished output's temporary file, instead of a crash.
#pragma once

#include <cstddef>
#include <string>

namespace quvpkg {

// Watches [mapping, mapping + size) for the file `name`. Up to 16 mappings are watched at once;
// a fault outside every watched mapping keeps its default effect.
void watch_for_truncation(const void* mapping, std::size_t size, const std::string& name);
void stop_watching_for_truncation(const void* mapping);

}  // namespace quvpkg

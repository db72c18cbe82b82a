// The library's JSON documents as Python objects for the module hingefit: objects
// become dicts in document order, and arrays of numbers NumPy arrays, so that
// every key the library writes reaches Python without code of its own here.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace hingefit {

/// The document given as JSON text, as Python objects: an object is a dict (keys in
/// document order); an array of numbers, or of such arrays of one shape, is a NumPy
/// array of that shape (int64 when every number is an integer that fits, else
/// float64); any other array, and an empty one, is a list; strings, booleans, null
/// and numbers are str, bool, None, int and float. The text is read as it goes
/// (no JSON tree is built), so that memory running out is a MemoryError and never
/// ends the process. ValueError when it is not JSON.
pybind11::object python_document_of_text(const std::string& text);

}  // namespace hingefit

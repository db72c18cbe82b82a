// The library's JSON documents as Python objects, NumPy arrays where they hold numbers.
#include "document.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace py = pybind11;

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

/// Whether value is a number or a rectangular array of numbers (no empty array
/// anywhere), with its shape; *p_float is set when a number is not an integer or
/// does not fit int64.
bool find_numeric_shape(const Json& value, std::vector<py::ssize_t>* p_shape, bool* p_float) {
  p_shape->clear();
  // Booleans are not numbers here: nlohmann keeps them apart.
  if (value.is_number()) {
    if (value.is_number_float() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      *p_float = true;
    }
    return true;
  }
  if (!value.is_array() || value.empty()) return false;
  std::vector<py::ssize_t> inner;
  std::vector<py::ssize_t> element;
  for (size_t i = 0; i < value.size(); i++) {
    if (!find_numeric_shape(value[i], &element, p_float)) return false;
    if (i == 0) {
      inner = element;
    } else if (element != inner) {
      return false;
    }
  }
  p_shape->push_back(static_cast<py::ssize_t>(value.size()));
  p_shape->insert(p_shape->end(), inner.begin(), inner.end());
  return true;
}

/// The numbers of a rectangular array in row-major order.
template <typename T>
void gather_numbers(const Json& value, T** p_next) {
  if (value.is_array()) {
    for (const Json& element : value) gather_numbers(element, p_next);
    return;
  }
  if (value.is_number_float()) {
    **p_next = static_cast<T>(value.get<double>());
  } else if (value.is_number_unsigned()) {
    **p_next = static_cast<T>(value.get<std::uint64_t>());
  } else {
    **p_next = static_cast<T>(value.get<std::int64_t>());
  }
  (*p_next)++;
}

template <typename T>
py::array numeric_array(const Json& value, const std::vector<py::ssize_t>& shape) {
  py::array_t<T> array(shape);
  T* next = array.mutable_data();
  gather_numbers(value, &next);
  return array;
}

/// A string of the document; bytes that are not UTF-8 (a PDB file's Latin-1
/// names) become U+FFFD, as they do in the JSON text the library writes.
py::str text_of(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

}  // namespace

py::object python_document(const Json& document) {
  switch (document.type()) {
    case Json::value_t::object: {
      py::dict dict;
      for (const auto& item : document.items()) dict[text_of(item.key())] = python_document(item.value());
      return dict;
    }
    case Json::value_t::array: {
      std::vector<py::ssize_t> shape;
      bool any_float = false;
      if (find_numeric_shape(document, &shape, &any_float)) {
        return any_float ? numeric_array<double>(document, shape) : numeric_array<std::int64_t>(document, shape);
      }
      py::list list;
      for (const Json& element : document) list.append(python_document(element));
      return list;
    }
    case Json::value_t::string:
      return text_of(document.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return py::bool_(document.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(document.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(document.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(document.get<double>());
    default:
      return py::none();
  }
}

py::object python_document_of_text(const std::string& text) {
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) throw py::value_error("the library wrote a document that is not JSON");
  return python_document(document);
}

}  // namespace hingefit

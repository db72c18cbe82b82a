// The library's JSON documents as Python objects, NumPy arrays where they hold
// numbers, made from the parser's events as the text is read.
#include "document.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace hingefit {

namespace {

/// A string of the document; bytes that are not UTF-8 (a PDB file's Latin-1
/// names) become U+FFFD, as they do in the JSON text the library writes.
py::str text_of(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

/// One number as read: an integer that fits int64, or a real (a larger unsigned
/// integer counts as a real, as NumPy could not hold it as int64).
struct Number {
  bool is_real = false;
  std::int64_t integer = 0;
  double real = 0.0;
};

/// A value read whole. A number, or a rectangular array of numbers, waits as its
/// numbers and shape until its container knows whether it is part of a larger
/// array; anything else is a Python object already.
struct Value {
  bool numeric = false;
  std::vector<py::ssize_t> shape;  ///< empty for one number
  std::vector<Number> numbers;     ///< row-major
  bool any_real = false;
  py::object object;
};

template <typename T>
py::array numeric_array(const Value& value) {
  py::array_t<T> array(value.shape);
  T* next = array.mutable_data();
  for (const Number& n : value.numbers) {
    *next++ = n.is_real ? static_cast<T>(n.real) : static_cast<T>(n.integer);
  }
  return array;
}

/// The value as a Python object.
py::object materialise(Value&& value) {
  if (!value.numeric) return std::move(value.object);
  if (value.shape.empty()) {
    const Number& n = value.numbers[0];
    return n.is_real ? py::object(py::float_(n.real)) : py::object(py::int_(n.integer));
  }
  return value.any_real ? numeric_array<double>(value) : numeric_array<std::int64_t>(value);
}

/// An array or object being read.
struct Open {
  bool is_object = false;
  py::dict dict;
  std::string key;            ///< an object's member whose value comes next
  std::vector<Value> items;   ///< an array's items
};

/// nlohmann's parse events, turned into Python objects on a stack of open containers.
struct DocumentBuilder {
  std::vector<Open> open;
  Value root;

  bool add(Value&& value) {
    if (open.empty()) {
      root = std::move(value);
    } else if (open.back().is_object) {
      open.back().dict[text_of(open.back().key)] = materialise(std::move(value));
    } else {
      open.back().items.push_back(std::move(value));
    }
    return true;
  }
  bool add_object(py::object object) {
    Value value;
    value.object = std::move(object);
    return add(std::move(value));
  }
  bool add_number(const Number& n) {
    Value value;
    value.numeric = true;
    value.any_real = n.is_real;
    value.numbers.push_back(n);
    return add(std::move(value));
  }

  bool null() { return add_object(py::none()); }
  bool boolean(bool x) { return add_object(py::bool_(x)); }
  bool number_integer(nlohmann::json::number_integer_t x) {
    Number n;
    n.integer = x;
    return add_number(n);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t x) {
    Number n;
    if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n.is_real = true;
      n.real = static_cast<double>(x);
    } else {
      n.integer = static_cast<std::int64_t>(x);
    }
    return add_number(n);
  }
  bool number_float(nlohmann::json::number_float_t x, const nlohmann::json::string_t&) {
    Number n;
    n.is_real = true;
    n.real = x;
    return add_number(n);
  }
  bool string(nlohmann::json::string_t& s) { return add_object(text_of(s)); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) {
    open.emplace_back();
    open.back().is_object = true;
    return true;
  }
  bool key(nlohmann::json::string_t& s) {
    open.back().key = std::move(s);
    return true;
  }
  bool end_object() {
    py::dict dict = std::move(open.back().dict);
    open.pop_back();
    return add_object(std::move(dict));
  }
  bool start_array(size_t) {
    open.emplace_back();
    return true;
  }
  bool end_array() {
    std::vector<Value> items = std::move(open.back().items);
    open.pop_back();
    // Numbers, or numeric arrays of one shape, make one numeric array.
    bool numeric = !items.empty();
    for (const Value& item : items) numeric = numeric && item.numeric && item.shape == items[0].shape;
    if (numeric) {
      Value value;
      value.numeric = true;
      value.shape.push_back(static_cast<py::ssize_t>(items.size()));
      value.shape.insert(value.shape.end(), items[0].shape.begin(), items[0].shape.end());
      for (Value& item : items) {
        value.any_real = value.any_real || item.any_real;
        value.numbers.insert(value.numbers.end(), item.numbers.begin(), item.numbers.end());
      }
      return add(std::move(value));
    }
    py::list list;
    for (Value& item : items) list.append(materialise(std::move(item)));
    return add_object(std::move(list));
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

py::object python_document_of_text(const std::string& text) {
  DocumentBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder) || !builder.open.empty()) {
    throw py::value_error("the library wrote a document that is not JSON");
  }
  return materialise(std::move(builder.root));
}

}  // namespace hingefit

// Quoting of names from input files for the viewer scripts.
#include "compare/script_quote.h"

#include <cstdint>
#include <cstdio>

namespace hingefit {

namespace {

/// The length of the valid UTF-8 sequence at text[at] and its code point; 0 when the
/// bytes there are not one (overlong forms, surrogates and code points past U+10FFFF
/// included).
size_t utf8_sequence(const std::string& text, size_t at, std::uint32_t* p_code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    *p_code = lead;
    return 1;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, code = lead & 0x1fu, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code = lead & 0x0fu, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; k++) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xc0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3fu);
  }
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  *p_code = code;
  return length;
}

/// Characters that Python's str.splitlines and others read as the end of a line,
/// besides the ASCII controls: NEL and the two Unicode separators.
bool breaks_lines(std::uint32_t code) { return code == 0x85 || code == 0x2028 || code == 0x2029; }

}  // namespace

std::string python_quote(const std::string& text) {
  std::string out = "'";
  char escaped[16];
  size_t at = 0;
  while (at < text.size()) {
    std::uint32_t code = 0;
    const size_t length = utf8_sequence(text, at, &code);
    if (length == 0) {
      // Not UTF-8: the byte as os.fsdecode keeps it.
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      at++;
      continue;
    }
    at += length;
    if (code == '\\' || code == '\'') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code >= 0x20 && code < 0x7f && code != ';') {
      out += static_cast<char>(code);
    } else if (code < 0x100) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(code));
      out += escaped;
    } else if (code < 0x10000) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    } else {
      std::snprintf(escaped, sizeof escaped, "\\U%08x", static_cast<unsigned>(code));
      out += escaped;
    }
  }
  return out + "'";
}

BOOL chimerax_quote(const std::string& text, std::string* p_quoted) {
  size_t at = 0;
  while (at < text.size()) {
    std::uint32_t code = 0;
    const size_t length = utf8_sequence(text, at, &code);
    if (length == 0) return FALSE;
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || breaks_lines(code)) return FALSE;
    if (code == '"' || code == '\\' || code == ';') return FALSE;
    at += length;
  }
  *p_quoted = "\"" + text + "\"";
  return TRUE;
}

BOOL chimerax_plain_name(const std::string& name) {
  if (name.empty()) return FALSE;
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return FALSE;
  }
  return TRUE;
}

std::string script_comment_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == ';') c = '?';
  }
  return out;
}

}  // namespace hingefit

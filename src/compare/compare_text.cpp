// The text pieces every output of compare shares.
#include "compare/compare_text.h"

#include <cmath>
#include <cstdio>

namespace hingefit {

// Turns numbers, colours, names and paths into strings. The functions share no state and can be
// called in any order. The two kinds of escaping differ in aim: markup escaping replaces what a
// document cannot hold, while control-byte escaping, one helper with a flag for newlines, keeps
// such bytes visible. Numbers are printed into fixed buffers, so a format must take exactly one
// double and text past 63 characters is cut.
std::string format_real(const char* format, double x) {
  char text[64];
  std::snprintf(text, sizeof text, format, x);
  return text;
}

std::string hex_colour(const double rgb[3], double lighten) {
  char text[8];
  int c[3];
  // Blends each channel towards 1 before scaling: 0.122 lightened by 0.5 is 0.561, times 255 is
  // 143.055, so 8f. Channels must stay in 0..1, or the digits outgrow the buffer.
  for (int i = 0; i < 3; i++) c[i] = static_cast<int>(std::lround((lighten + (1.0 - lighten) * rgb[i]) * 255.0));
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

std::string escape_markup_text(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  // The loop header does not advance i; each branch moves it by the bytes it consumed.
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '"')
        out += "&quot;";
      else if (c == '\'')
        out += "&apos;";
      else if (c < 0x20 && c != '\t' && c != '\n')
        out += '?';
      else
        out += static_cast<char>(c);
      i++;
      continue;
    }
    const size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // The length test comes first so that a sequence cut off by the end of the text is never read
    // past it.
    BOOL valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; k++) valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (valid && length > 2) {
      // No overlong forms, no surrogates, nothing above U+10FFFF.
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      valid =
          !((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90));
    }
    if (!valid) {
      out += '?';
      i++;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

namespace {

std::string escape_control_bytes_keeping(const std::string& text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole.
    if ((c >= 0x20 && c != 0x7f) || (keep_newlines && c == '\n')) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string escape_control_bytes(const std::string& text) { return escape_control_bytes_keeping(text, false); }

std::string escape_control_bytes_but_newlines(const std::string& text) {
  return escape_control_bytes_keeping(text, true);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string side_caption(const std::string& path, const std::string& chain_name, INT model) {
  std::string text = base_name(path);
  if (!chain_name.empty()) text += " chain " + chain_name;
  if (model != 1) text += " model " + std::to_string(model);
  return text;
}

}  // namespace hingefit

#include "charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "ascii.h"

namespace tessary::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The iconv name for a charset label; web labels that browsers read as a
// different encoding are mapped the way browsers do.
std::string iconv_name(const std::string& label) {
  // iconv reads "//" suffixes as options; only plain names are charsets.
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':')) return "";
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
  if (label == "us-ascii" || label == "ascii" || label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" ||
      label == "l1" || label == "cp1252" || label == "windows-1252")
    return "WINDOWS-1252";
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  return label;
}

// Length of the valid UTF-8 sequence at i, or 0 with `bad` set to the length
// of its maximal malformed subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf)
    len = 2;
  else if (c >= 0xe0 && c <= 0xef)
    len = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
  else if (c >= 0xf0 && c <= 0xf4)
    len = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
  else
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char lower_bound = k == 1 ? lo : 0x80, upper_bound = k == 1 ? hi : 0xbf;
    if (i + k >= s.size() || b(i + k) < lower_bound || b(i + k) > upper_bound) {
      bad = k;
      return 0;
    }
  }
  return len;
}

std::string decode_with_iconv(std::string_view body, const std::string& name, bool& known) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  known = cd != reinterpret_cast<iconv_t>(-1);
  if (!known) return {};
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::size_t unit = name.starts_with("UTF-16") ? 2 : 1;
  std::string out;
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (true) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    std::size_t r = in_left ? iconv(cd, &in, &in_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    int error = errno;
    out.append(buffer.data(), buffer.size() - dst_left);
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush any shift state, then done.
        dst = buffer.data(), dst_left = buffer.size();
        iconv(cd, nullptr, nullptr, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        return out;
      }
      continue;
    }
    if (error == E2BIG) continue;
    out += kReplacement;
    if (error == EINVAL) return out;  // truncated at the end
    std::size_t skip = std::min(unit, in_left);
    in += skip, in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (in_left == 0) return out;
  }
}

}  // namespace

std::string charset_parameter(std::string_view content_type) {
  auto semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    semi = content_type.find(';');
    std::string_view param = trim(content_type.substr(0, semi));
    auto eq = param.find('=');
    if (eq == std::string_view::npos || lower(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    std::size_t len = utf8_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  std::string name = iconv_name(lower(charset_parameter(content_type)));
  if (body.starts_with("\xEF\xBB\xBF"))
    name = "UTF-8", body.remove_prefix(3);
  else if (body.starts_with("\xFF\xFE"))
    name = "UTF-16LE", body.remove_prefix(2);
  else if (body.starts_with("\xFE\xFF"))
    name = "UTF-16BE", body.remove_prefix(2);
  if (name.empty() || name == "UTF-8") return sanitize_utf8(body);
  bool known = false;
  std::string decoded = decode_with_iconv(body, name, known);
  return known ? decoded : sanitize_utf8(body);
}

}  // namespace tessary::net

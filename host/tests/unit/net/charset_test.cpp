// Response bodies to text.
#include <gtest/gtest.h>

#include "net/charset.h"

namespace tessary::net {
namespace {

// The cases fix how charset_parameter reads a Content-Type: the parameter name matches without
// regard to case, spaces around '=' and after the value are dropped, quotes are removed, and a
// name that only begins with "charset" does not count. With no such parameter the result is an
// empty string.
TEST(Charset, Parameter) {
  struct Case {
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"text/plain; charset=utf-8", "utf-8"},
      {"text/plain;charset=\"ISO-8859-1\"", "ISO-8859-1"},
      {"text/plain; format=flowed; Charset = koi8-r ", "koi8-r"},
      {"application/json", ""},
      {"", ""},
      {"text/plain; charsetx=utf-8", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
}

TEST(Charset, DecodesByCharsetWithReplacement) {
  struct Case {
    const char* name;
    // The body is a std::string and not a C string because the UTF-16 cases hold NUL bytes, which
    // would end a C string early.
    std::string body;
    const char* content_type;
    std::string text;
  } cases[] = {
      {"plain UTF-8", "caf\xc3\xa9", "application/json", "caf\xc3\xa9"},
      {"no content type", "caf\xc3\xa9", "", "caf\xc3\xa9"},
      {"stray byte",
       "a\xff"
       "b",
       "text/plain; charset=utf-8",
       "a\xef\xbf\xbd"
       "b"},
      {"truncated sequence is one replacement",
       "a\xe2\x82"
       "b",
       "text/plain",
       "a\xef\xbf\xbd"
       "b"},
      {"surrogate bytes", "\xed\xa0\x80", "text/plain", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong form", "\xc0\xaf", "text/plain", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut at the end", "ok\xf0\x9f\x98", "text/plain", "ok\xef\xbf\xbd"},
      {"latin-1 as browsers read it", "caf\xe9 \x80", "text/html; charset=ISO-8859-1", "caf\xc3\xa9 \xe2\x82\xac"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "text/plain; charset=koi8-r",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"UTF-16LE", std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
      {"UTF-16 byte-order mark wins", std::string("\xfe\xff\0h\0i", 6), "text/plain; charset=utf-8", "hi"},
      {"UTF-8 byte-order mark dropped", "\xef\xbb\xbfhi", "text/plain; charset=latin1", "hi"},
      {"Shift_JIS malformed byte", "\x82\xa0\x82", "text/plain; charset=shift_jis", "\xe3\x81\x82\xef\xbf\xbd"},
      {"unknown charset reads as UTF-8", "caf\xc3\xa9\xff", "text/plain; charset=no-such", "caf\xc3\xa9\xef\xbf\xbd"},
      {"iconv options are not a charset", "caf\xc3\xa9", "text/plain; charset=latin1//TRANSLIT", "caf\xc3\xa9"},
      {"empty body", "", "text/plain; charset=koi8-r", ""},
  };
  // Without a usable charset the body is read as UTF-8 and bad bytes are replaced. A truncated
  // sequence gives one replacement, while the surrogate and overlong bytes give one per byte. A
  // byte-order mark overrides the declared charset. A name with "//" options is not a known
  // charset, so the body falls back to UTF-8.
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.body, c.content_type), c.text) << c.name;
}

}  // namespace
}  // namespace tessary::net

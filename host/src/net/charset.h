// Response bodies to text: the charset of the Content-Type, UTF-8 when it is
// absent or unknown, with U+FFFD for every malformed sequence.
#pragma once

#include <string>
#include <string_view>

namespace tessary::net {

// The charset parameter of a Content-Type value, unquoted; "" when absent.
std::string charset_parameter(std::string_view content_type);

// The body decoded to UTF-8. A byte-order mark overrides the charset.
std::string decode_body(std::string_view body, std::string_view content_type);

// UTF-8 with each maximal malformed subpart replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace tessary::net

// A device's Server text as people see it: a text that carries credentials in its URL
// (https://user:password@host/path/) is never shown whole, in the client's tables and
// reports nor in kestod's log.
#pragma once

#include <string>
#include <string_view>

namespace velquor::wire {

// The text with the password of its user information (between the first ':' and the last '@'
// of its authority, the part after "scheme://" up to the first '/', '?' or '#') as "****";
// a text without one as it is.
std::string maskedServerText(std::string_view text);

// Whether the text holds a password that maskedServerText hides.
bool holdsPassword(std::string_view text);

}  // namespace velquor::wire

// The system's own texts (UTF-8) for what it writes outside the screen: help, version, usage
// and the lines on standard error of both programs, in the charset of the user's locale, as
// the screen shows its page. A character the charset lacks falls back to the ASCII stand-in
// the screen uses for it ('?' when there is none); bytes that are no UTF-8 (a file's name as
// the user gave it) pass unchanged. Converting never fails and touches no global state.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// In the charset named as iconv and nl_langinfo(CODESET) name them ("ISO-8859-2", "UTF-8",
// "ANSI_X3.4-1968"); a charset that iconv does not know gets the stand-ins.
std::string TextInCharset(std::string_view utf8, const char* charset);
// In the charset of the locale that the environment names (LC_ALL, LC_CTYPE, LANG), whether
// or not the process has set its own locale from it.
std::string TextForLocale(std::string_view utf8);

}  // namespace platform

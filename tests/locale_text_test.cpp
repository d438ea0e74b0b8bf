// The system's texts in a locale's charset, by the charset's name: the Polish letters in the
// charset's bytes where it has them, the screen's ASCII stand-ins where it has not, and bytes
// that are no UTF-8 (a file's name as given) unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/locale_text.h"

namespace {

TEST(LocaleText, TextsComeInTheCharsetOrAsTheScreensStandIns) {
  const std::string polish = "Użycie: żółć ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż 80×25";
  struct Case {
    const char* charset;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"UTF-8", polish, polish},
      {"ISO-8859-2", polish,
       "U\xBF" "ycie: \xBF\xF3\xB3\xE6 \xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAC\xAF \xB1\xE6\xEA\xB3\xF1\xF3\xB6\xBC\xBF 80\xD7" "25"},
      {"ANSI_X3.4-1968", polish, "Uzycie: zolc ACELNOSZZ acelnoszz 80x25"},
      // A charset without the Polish letters: its own bytes where it has them (ó, ×), the
      // stand-ins for the rest.
      {"ISO-8859-1", "żółć 80×25", "z\xF3l" "c 80\xD7" "25"},
      {"no-such-charset", "łódź", "lodz"},
      // Outside code page 852 too: the plain spelling, or a question mark.
      {"ISO-8859-2", "… i 20 innych „tak”", "... i 20 innych \"tak\""},
      {"ISO-8859-2", "\xE2\x82\xAC", "?"},
      // A file's name in the user's own bytes, no UTF-8: passed on as it is.
      {"ISO-8859-2", "plik \xB3\xF3" "d\xBC.dat: brak", "plik \xB3\xF3" "d\xBC.dat: brak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + ": " + c.text);
    EXPECT_EQ(platform::TextInCharset(c.text, c.charset), c.want);
  }
}

}  // namespace

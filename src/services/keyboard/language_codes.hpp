#pragma once
// Two-letter language codes (ISO 639-1) for the three-letter ones (ISO 639-3) that layout
// descriptions carry, from the system's iso-codes tables.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class LanguageCodes {
  public:
    // The system tables: the iso-codes JSON file, else its XML file. Empty when neither reads.
    static LanguageCodes loadSystem();
    // From the text of iso_639-3.json or iso_639-3.xml; empty when it does not parse.
    static LanguageCodes fromJSON(std::string_view text);
    static LanguageCodes fromXML(std::string_view text);

    bool empty() const { return twoLetter_.empty(); }
    // The two-letter code of one language: "deu" -> "de", "de" -> "de", "zh-Hans" -> "zh". None for a
    // language without one.
    std::optional<std::string> twoLetter(std::string_view code) const;
    // The first of the languages that has a two-letter code; "en" when none does or none is given.
    std::string languageCode(const std::optional<std::vector<std::string>>& languages) const;

  private:
    std::map<std::string, std::string, std::less<>> twoLetter_;
};

}  // namespace kestrune
